#pragma once
// The DOS file services on Linux: every name goes through resolveDosPath, every failure through
// the errno mapping of PosixFileErrors. The files the door reads are opened without following a
// final symbolic link and without waiting (O_NOFOLLOW, O_NONBLOCK), and only when they are
// regular files.

#include <string>

#include "PosixOwnedFd.h"
#include "platform/FileSystem.h"

namespace quorvine {

class PosixFileSystem : public FileSystem {
 public:
  void checkReadable(std::string_view path) override;
  std::string readFile(std::string_view path, size_t limit) override;
  std::string readOrCreate(std::string_view path, size_t limit) override;
  std::unique_ptr<SharedAppendFile> openShared(std::string_view path) override;
  std::string hostPath(std::string_view name) override;
  std::optional<CopyIdentity> identify(std::string_view hostPath) override;
  CopyIdentity checkOfferable(std::string_view hostPath) override;
  std::unique_ptr<CopyHold> holdCopy(std::string_view hostPath) override;
  bool removeCopy(std::string_view hostPath, const CopyIdentity& identity) override;
  // In PosixAbandonedPartials.cpp.
  void removeAbandonedPartials(std::string_view hostPath) override;

 private:
  // The file checkReadable opened and checked last, for the readFile of the same name that
  // follows it: the name is looked up and the file opened once.
  std::string checkedPath_;
  std::string checkedHostPath_;
  OwnedFd checkedFile_;
};

}  // namespace quorvine
