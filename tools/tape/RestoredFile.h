#pragma once
// The destination written so that it is either whole or absent: the data goes into a new file
// beside DEST (same directory, so the rename cannot cross file systems), unnamed while it is
// written where the file system allows (so that even a restore killed outright leaves nothing),
// is flushed to disk, given a temporary name and only then renamed over DEST. Destroyed without
// commit(), it removes the temporary file and leaves DEST exactly as it was. DEST must be a regular
// file or absent: a symlink, FIFO, device or socket there is refused, never written through or
// replaced. A DEST that was absent when the restore began and is there at the rename (another
// restore's copy, a file put there meanwhile) is left as it is, and the restore fails.

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

#include "tools/tape/Crc32c.h"

namespace quorvine::tape {

class RestoredFile {
 public:
  // `checkReadBack`: keep a checksum of what is written, so that commit can read the copy back.
  RestoredFile(std::string destination, bool checkReadBack);
  ~RestoredFile();
  RestoredFile(const RestoredFile&) = delete;
  RestoredFile& operator=(const RestoredFile&) = delete;

  void write(const char* data, std::size_t size);
  std::uint64_t bytesWritten() const { return written_; }
  // The date the copy will carry: the member's own.
  void setModificationTime(std::time_t seconds, long nanoseconds);

  // Flushes the data to disk; with the read-back check, reads it back from disk and compares the
  // byte count with `expectedSize` and the checksum with the one taken while writing. Then
  // renames it over DEST.
  void commit(std::uint64_t expectedSize);

  // The temporary name beside DEST; empty while the copy is written unnamed.
  const std::string& temporaryPath() const { return temporaryPath_; }

 private:
  void verifyReadBack(std::uint64_t expectedSize);
  int createNamedTemporary(int openFlags, int linkFd = -1);
  [[noreturn]] void writeFailure(const std::string& what, int err);

  std::string destination_;
  std::string temporaryPath_;
  int fd_ = -1;
  bool committed_ = false;
  bool replacing_ = false;  // DEST held a copy when the restore began
  std::uint64_t written_ = 0;
  std::uint64_t writebackStarted_ = 0;  // bytes handed to the disk's writeback so far
  std::optional<Crc32c> checksum_;
  std::optional<timespec> modificationTime_;
};

}  // namespace quorvine::tape
