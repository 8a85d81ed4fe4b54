#pragma once
// The DOS file services the door needs, on DOS-like names: "\" and "/" both separate, and every
// component is found case-insensitively (the exact name first, else the one entry that matches
// it ignoring case); a new file takes its name as given. Failures raise DoorError with the
// number the door expects: a missing last component 53, a missing or non-directory earlier
// component 76, access refused 75, no space 61, an I/O error 57, an empty name 52.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace quorvine {

// A file held open for appending by several doors at once: each block is written under an
// exclusive lock, and the end is found again under that lock.
class SharedAppendFile {
 public:
  virtual ~SharedAppendFile() = default;
  virtual void lock() = 0;  // waits for the exclusive lock
  virtual void unlock() = 0;
  virtual uint64_t size() = 0;
  virtual std::string readAt(uint64_t offset, size_t count) = 0;
  // Writes all of `bytes` at `offset`; raises 61 when the disk takes less, 57 on an I/O error.
  virtual void writeAt(uint64_t offset, std::string_view bytes) = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // Opens for reading and closes again at once; raises when the file cannot be opened.
  virtual void checkReadable(std::string_view path) = 0;
  // Reads at most `limit` bytes from the start of an existing file.
  virtual std::string readFile(std::string_view path, size_t limit) = 0;
  // As readFile, but a missing file (in an existing directory) is created empty first.
  virtual std::string readOrCreate(std::string_view path, size_t limit) = 0;
  // Opens for writing, creating the file empty when it is missing.
  virtual std::unique_ptr<SharedAppendFile> openShared(std::string_view path) = 0;
  virtual void remove(std::string_view path) = 0;
};

}  // namespace quorvine
