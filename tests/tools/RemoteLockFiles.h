#pragma once
// The lock file that a run leaves on this machine for a remote tape (lock files stay, as they
// must for flock). Tests name their remote tapes after scratch directories, so each removes its
// own when done.

#include <string>

namespace quorvine::tooltest {

std::string remoteLockFile(const std::string& host, const std::string& path);
void removeRemoteLockFile(const std::string& host, const std::string& path);
// The same for a tape on a web server or in a bucket, by its URL.
void removeWebLockFile(const std::string& url);

}  // namespace quorvine::tooltest
