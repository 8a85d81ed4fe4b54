#pragma once
// The DOS file services on Linux: every name goes through resolveDosPath, every failure through
// the errno mapping of PosixFileErrors.

#include "platform/FileSystem.h"

namespace quorvine {

class PosixFileSystem : public FileSystem {
 public:
  void checkReadable(std::string_view path) override;
  std::string readFile(std::string_view path, size_t limit) override;
  std::string readOrCreate(std::string_view path, size_t limit) override;
  std::unique_ptr<SharedAppendFile> openShared(std::string_view path) override;
  void remove(std::string_view path) override;
};

}  // namespace quorvine
