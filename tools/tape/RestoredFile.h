#pragma once
// The destination written so that it is either whole or absent: the data goes into a new file
// beside DEST (same directory, so the rename cannot cross file systems), is flushed to disk and
// only then renamed over DEST. Destroyed without commit(), it removes the temporary file and
// leaves DEST exactly as it was.

#include <cstddef>
#include <cstdint>
#include <string>

#include "tools/tape/Crc32.h"

namespace quorvine::tape {

class RestoredFile {
 public:
  explicit RestoredFile(std::string destination);
  ~RestoredFile();
  RestoredFile(const RestoredFile&) = delete;
  RestoredFile& operator=(const RestoredFile&) = delete;

  void write(const char* data, std::size_t size);
  std::uint64_t bytesWritten() const { return written_; }
  std::uint32_t crc() const { return crc_.value(); }

  // Flushes the data to disk; with `verify`, reads it back from disk and compares the byte count
  // with `expectedSize` and the CRC with the one taken while writing. Then renames it over DEST.
  void commit(bool verify, std::uint64_t expectedSize);

  const std::string& temporaryPath() const { return temporaryPath_; }

 private:
  void verifyReadBack(std::uint64_t expectedSize);
  [[noreturn]] void writeFailure(const std::string& what, int err);

  std::string destination_;
  std::string temporaryPath_;
  int fd_ = -1;
  bool committed_ = false;
  std::uint64_t written_ = 0;
  Crc32 crc_;
};

// The directory that holds `path` ("." for a bare name).
std::string directoryOf(const std::string& path);

}  // namespace quorvine::tape
