#pragma once
// Where an OpenTape's records come from: an archive file or a tape drive, on this machine or on
// another one through its remote tape server, or a test's simulated drive. OpenTape does the
// record arithmetic once, over any of them.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace quorvine::tape {

struct MediumFacts {
  bool isDevice = false;  // a tape drive, moved by tape operations; else an archive file
  std::optional<std::uint64_t> size;  // an archive file's, where it is known
  std::int64_t mtimeSeconds = 0;      // a local archive file's modification time; else 0
  std::int64_t mtimeNanoseconds = 0;
  // A web server's ETag for the archive, which changes whenever the archive does; else empty.
  std::string entityTag;
};

class TapeMedium {
 public:
  virtual ~TapeMedium() = default;

  virtual MediumFacts facts() const = 0;
  // One record of a tape, or up to `size` bytes of a file; 0 at a file mark or the end of the
  // file. -1 on failure, with errno set and the reason, naming the tape, in readFailure().
  // Never raises: libarchive calls it.
  virtual ssize_t read(void* buffer, std::size_t size) = 0;
  virtual std::string readFailure() const = 0;

  // The rest raise TapeError naming the tape when they fail.
  // Archive files: to `offset` bytes from the start.
  virtual void seek(std::uint64_t offset) = 0;
  // Archive files: about how many bytes the reads from here will take, so that a medium that
  // fetches in requests asks for that much at once. Reading further is still read.
  virtual void expectReading(std::uint64_t) {}
  // Tape drives: to the beginning of the tape (MTREW), past `count` file marks (MTFSF), past
  // `count` records (MTFSR).
  virtual void rewind() = 0;
  virtual void spaceFileMarks(std::uint64_t count) = 0;
  virtual void spaceRecords(std::uint64_t count) = 0;

  // Tape drives: the blocks written on the tape where the drive reports them (its position at
  // the end of the recorded data); nothing where it does not. Leaves the tape rewound.
  virtual std::optional<std::uint64_t> writtenBlocks() { return std::nullopt; }

  // The descriptor a local archive file is locked through; -1 where the lock needs a lock file.
  virtual int lockDescriptor() const { return -1; }
};

}  // namespace quorvine::tape
