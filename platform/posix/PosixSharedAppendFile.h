#pragma once
// A shared append file on Linux: whole-file flock() for the exclusive lock (held per open file,
// so several doors on one log exclude each other) and positioned reads and writes.

#include <string>

#include "PosixOwnedFd.h"
#include "platform/FileSystem.h"

namespace quorvine {

class PosixSharedAppendFile : public SharedAppendFile {
 public:
  // `hostPath` is kept for the error details only.
  PosixSharedAppendFile(OwnedFd file, std::string hostPath);

  void lock() override;
  void unlock() override;
  uint64_t size() override;
  std::string readAt(uint64_t offset, size_t count) override;
  void writeAt(uint64_t offset, std::string_view bytes) override;

 private:
  OwnedFd file_;
  std::string hostPath_;
};

}  // namespace quorvine
