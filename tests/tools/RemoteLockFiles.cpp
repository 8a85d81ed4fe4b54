/*
 * Works out a remote tape's lock file path with tape's own naming functions, and removes the file.
 * The path depends on TMPDIR and on whether /run/lock is writable at the time of the call, so both
 * should be as they were for the run.
 */
#include "tests/tools/RemoteLockFiles.h"

#include <unistd.h>

#include <cstdlib>

#include "tools/tape/RemoteTapeName.h"
#include "tools/tape/TapeLock.h"
#include "tools/tape/WebTapeName.h"

namespace quorvine::tooltest {

std::string remoteLockFile(const std::string& host, const std::string& path) {
  const char* tmp = std::getenv("TMPDIR");
  return tape::lockFilePathFor(tape::remoteTapeFileName({"", host, path}),
                               access("/run/lock", W_OK) == 0, tmp ? tmp : "");
}

void removeRemoteLockFile(const std::string& host, const std::string& path) {
  // The result is ignored, so a lock file that was never made is no error.
  unlink(remoteLockFile(host, path).c_str());
}

void removeWebLockFile(const std::string& url) {
  const auto name = tape::parseWebTapeName(url);
  // A URL that does not parse yields no lock name, so nothing is removed.
  if (!name) return;
  const char* tmp = std::getenv("TMPDIR");
  unlink(tape::lockFilePathFor(tape::webTapeFileName(*name), access("/run/lock", W_OK) == 0,
                               tmp ? tmp : "")
             .c_str());
}

}  // namespace quorvine::tooltest
