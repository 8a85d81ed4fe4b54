#pragma once
// The archive as a source of records: an archive file or a tape device, opened read-only.
// A tape must be read one whole record per read(), so every read of a tape asks for one record;
// a file is read in large pieces and positioned to the byte. Only a regular file or a tape drive
// is opened, never through a symlink to a file and never waiting (a FIFO, a socket or another
// device is refused at once).

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace quorvine::tape {

// Enough of an archive to tell it from another one of the same file area: rotated tapes share
// their first members, so the end counts as well as the head.
struct ArchiveIdentity {
  std::uint64_t size = 0;  // a file's bytes; a tape's written blocks where the drive says, else 0
  std::int64_t mtimeSeconds = 0;  // files only
  std::int64_t mtimeNanoseconds = 0;
  std::uint32_t headCrc = 0;  // CRC-32 of the first 64 KiB
  std::uint32_t tailCrc = 0;  // CRC-32 of a file's last 64 KiB; 0 for a tape
  bool operator==(const ArchiveIdentity&) const = default;
};

class OpenTape {
 public:
  OpenTape(const std::string& path, std::size_t recordSize);
  ~OpenTape();
  OpenTape(const OpenTape&) = delete;
  OpenTape& operator=(const OpenTape&) = delete;

  const std::string& path() const { return path_; }
  int fd() const { return fd_; }
  bool isDevice() const { return isDevice_; }
  std::size_t recordSize() const { return recordSize_; }
  // Bytes asked for by each readRecord: one record of a tape, 1 MiB of a file.
  std::size_t readSize() const { return readSize_; }

  // Reads the next record (readSize() bytes at most); 0 at the end of the archive (end of file
  // or a tape mark).
  ssize_t readRecord(void* buffer);
  // Files: moves over up to `bytes` without reading them and returns how far it moved, which is
  // less at the end of the file. Tapes: 0 (the caller reads instead).
  std::uint64_t skipBytes(std::uint64_t bytes);
  // Back to the start of the archive (a tape is rewound).
  void toStart();
  // Moves to the record that holds `offset` and returns how far into that record it lies (a
  // file: to `offset` itself, and 0).
  std::size_t toRecordHolding(std::uint64_t offset);
  // The archive's size when it is known: an archive file, not a tape.
  std::optional<std::uint64_t> knownSize() const;
  // Told where in the archive the reading has got after every read, skip or repositioning.
  using PositionObserver = std::function<void(std::uint64_t position)>;
  void observePosition(PositionObserver observer) { observer_ = std::move(observer); }

  // Size, modification time and a checksum of the head, to tell whether a catalogue still
  // describes this archive. Leaves the position at the start.
  ArchiveIdentity identity();

 private:
  std::string path_;
  std::size_t recordSize_;
  std::size_t readSize_;
  int fd_ = -1;
  bool isDevice_ = false;
  bool isRegular_ = false;
  std::uint64_t size_ = 0;
  std::int64_t mtimeSeconds_ = 0;
  std::int64_t mtimeNanoseconds_ = 0;
  std::uint64_t position_ = 0;
  PositionObserver observer_;

  void movedTo(std::uint64_t position);
  std::uint32_t tailCrc();
};

}  // namespace quorvine::tape
