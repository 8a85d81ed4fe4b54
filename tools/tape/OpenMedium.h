#pragma once
// The medium that a tape name means: an archive on a web server or in a bucket for an http://,
// https:// or s3:// URL, a remote tape when it reads as `[user@]host:path` (unless
// --force-local for either), else a local archive file or tape device. Tests give their own medium
// through the settings.

#include "tools/tape/OpenTape.h"
#include "tools/tape/TapeCommand.h"

namespace quorvine::tape {

NamedMedium openNamedMedium(const TapeSettings& settings);

}  // namespace quorvine::tape
