#pragma once
// An archive file or a tape drive on this machine, read through its descriptor.

#include <memory>
#include <string>

#include "tools/tape/TapeMedium.h"

namespace quorvine::tape {

// Raises TapeError when `path` cannot be opened or is neither a regular file nor a character
// device.
std::unique_ptr<TapeMedium> openLocalTape(const std::string& path);

}  // namespace quorvine::tape
