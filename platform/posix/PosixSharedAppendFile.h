#pragma once
// The shared activity log on Linux. The log is opened without following a final symbolic link
// and without blocking, and must be a regular file. Its writers' lock is a whole-file flock() on
// a lock file of the door's own: "NAME.lock" beside the log, created 0600 and never opened
// through a link; where that cannot be had (a directory the door may not write, something
// planted in its place), one in /run/lock named after the log's device and inode, which must
// belong to the door's own account.

#include <memory>
#include <string>

#include "PosixOwnedFd.h"
#include "platform/FileSystem.h"

namespace quorvine {

// Opens (creating when missing) the log at `hostPath`, a name already resolved on the host.
// Raises 75 for a log that is not a regular file and when no lock file can be had.
std::unique_ptr<SharedAppendFile> openSharedAppendFile(const std::string& hostPath);

class PosixSharedAppendFile : public SharedAppendFile {
 public:
  PosixSharedAppendFile(OwnedFd file, std::string hostPath, OwnedFd lock, std::string lockPath);

  bool tryLock() override;
  void unlock() override;
  uint64_t size() override;
  std::string readAt(uint64_t offset, size_t count) override;
  WriteOutcome writeAt(uint64_t offset, std::string_view bytes) override;
  void truncate(uint64_t size) override;
  std::string path() const override { return hostPath_; }
  std::string lockPath() const override { return lockPath_; }

 private:
  OwnedFd file_;
  std::string hostPath_;
  OwnedFd lock_;
  std::string lockPath_;
};

}  // namespace quorvine
