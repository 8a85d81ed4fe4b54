#pragma once
// The one failure type of the tape adapter: a one-line message for stderr and the exit status
// the run ends with. Each cause has its own status so a script can tell them apart.

#include <stdexcept>
#include <string>

#include "platform/posix/ErrnoText.h"

namespace quorvine::tape {

enum class ExitCode : int {
  ok = 0,
  internal = 1,
  usage = 2,
  notFound = 3,           // no regular member of that name on the tape
  archiveUnreadable = 4,  // the tape cannot be opened, locked or read
  archiveDamaged = 5,     // a damaged header or a truncated archive
  writeFailed = 6,        // the destination cannot be created, written or renamed
  diskFull = 7,           // ENOSPC or EDQUOT while writing the destination
  verifyFailed = 8,       // /v=1: the member fails its archive checksum, or the copy differs
  busy = 9,               // another run held the tape for the whole wait
};

class TapeError : public std::runtime_error {
 public:
  TapeError(ExitCode code, const std::string& message) : std::runtime_error(message), code_(code) {}
  ExitCode code() const { return code_; }

 private:
  ExitCode code_;
};

[[noreturn]] inline void fail(ExitCode code, const std::string& message) {
  throw TapeError(code, message);
}

}  // namespace quorvine::tape
