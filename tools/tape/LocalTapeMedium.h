#pragma once
// An archive file or a tape drive on this machine, read through its descriptor. Only a regular
// file or a tape drive is opened, never through a symlink to a file and never waiting (a FIFO,
// a socket or another device is refused at once).

#include <memory>
#include <string>

#include "tools/tape/TapeMedium.h"

namespace quorvine::tape {

// Raises TapeError when `path` cannot be opened or is not an archive file or a tape drive.
std::unique_ptr<TapeMedium> openLocalTape(const std::string& path);

}  // namespace quorvine::tape
