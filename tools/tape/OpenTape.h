#pragma once
// The archive as a source of records: an archive file or a tape device, on this machine or on
// another one (TapeMedium), opened read-only. A tape must be read one whole record per read(),
// so every read of a tape asks for one record; a file is read in large pieces and positioned to
// the byte.
//
// A tape may hold many archives, one per tape file. The run's archive is the tape file that
// TAPE_FILE names (1, the first, unless told); an archive file holds only one.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tools/tape/TapeMedium.h"

namespace quorvine::tape {

struct TapeSettings;

// A medium with the names OpenTape gives it.
struct NamedMedium {
  std::unique_ptr<TapeMedium> medium;
  std::string localName;  // see OpenTape::localName
  bool remote = false;
};

// Enough of an archive to tell it from another one of the same file area: rotated tapes share
// their first members, so the end counts as well as the head. A tape's is that of its first
// archive, so that one catalogue serves every archive on it.
struct ArchiveIdentity {
  std::uint64_t size = 0;  // a file's bytes; a tape's written blocks where the drive says, else 0
  std::int64_t mtimeSeconds = 0;  // local files only
  std::int64_t mtimeNanoseconds = 0;
  std::uint32_t headCrc = 0;  // CRC-32 of the first 64 KiB
  std::uint32_t tailCrc = 0;  // CRC-32 of a file's last 64 KiB; 0 for a tape
  bool operator==(const ArchiveIdentity&) const = default;
};

class OpenTape {
 public:
  // The tape that the settings name, local or remote (or the settings' own medium), and the
  // archive they select. A tape file other than the first of an archive file is a usage error.
  explicit OpenTape(const TapeSettings& settings);
  ~OpenTape();
  OpenTape(const OpenTape&) = delete;
  OpenTape& operator=(const OpenTape&) = delete;

  // The name as the sysop gave it ("backup:/dev/nst0" for a remote one), for messages.
  const std::string& path() const { return path_; }
  // What the lock and the catalogue of this tape are named after: the path of a local tape, the
  // host and path made one file name for a remote one.
  const std::string& localName() const { return localName_; }
  bool isRemote() const { return remote_; }
  // The descriptor a local archive file is locked through; -1 for the others.
  int fd() const { return medium_->lockDescriptor(); }
  bool isDevice() const { return isDevice_; }
  std::size_t recordSize() const { return recordSize_; }
  // Bytes asked for by each readRecord: one record of a tape, 1 MiB of a file.
  std::size_t readSize() const { return readSize_; }
  // The tape file that holds the run's archive, counted from 1.
  unsigned archiveNumber() const { return archive_; }

  // Reads the next record (readSize() bytes at most); 0 at the end of the archive (end of file
  // or a tape mark). On failure -1 with errno set and the reason in readFailure().
  ssize_t readRecord(void* buffer);
  const std::string& readFailure() const { return readFailure_; }
  // Files: moves over up to `bytes` without reading them and returns how far it moved, which is
  // less at the end of the file. Tapes: 0 (the caller reads instead).
  std::uint64_t skipBytes(std::uint64_t bytes);
  // Back to the start of the run's archive (a tape is rewound and spaced to its file).
  void toStart();
  // Makes tape file `number` the run's archive and moves to its start.
  void selectArchive(unsigned number);
  // Moves to the record that holds `offset` and returns how far into that record it lies (a
  // file: to `offset` itself, and 0); in the run's archive, or in tape file `tapeFile`
  // (counted from 1).
  std::size_t toRecordHolding(std::uint64_t offset);
  std::size_t toRecordHolding(std::uint64_t offset, unsigned tapeFile);
  // Files: `size` bytes from `offset` (fewer at the end), read without moving the place the
  // reading has got to. Nothing for a tape, whose records can only be read in turn, or when
  // the bytes cannot be read.
  std::optional<std::string> bytesAt(std::uint64_t offset, std::size_t size);
  // About how many bytes the reads from the position will take (see TapeMedium).
  void expectReading(std::uint64_t bytes) { medium_->expectReading(bytes); }
  // The archive's size when it is known: an archive file, not a tape.
  std::optional<std::uint64_t> knownSize() const;
  // Told where in the archive the reading has got after every read, skip or repositioning.
  using PositionObserver = std::function<void(std::uint64_t position)>;
  void observePosition(PositionObserver observer) { observer_ = std::move(observer); }

  // Size, modification time and checksums of the head and the end, to tell whether a
  // catalogue still describes this archive (on a web server, whose ETag changes with the
  // archive: size, Last-Modified and the ETag's CRC-32, without reading). Leaves the position
  // at the start of the run's archive.
  ArchiveIdentity identity();

 private:
  OpenTape(NamedMedium opened, std::string path, std::size_t recordSize, unsigned archive);
  // Record `record` of tape file `tapeFile`.
  void positionAt(unsigned tapeFile, std::uint64_t record);
  void movedTo(std::uint64_t position);
  std::uint32_t fileCrc(std::uint64_t start, std::size_t size);

  std::unique_ptr<TapeMedium> medium_;
  std::string path_;
  std::string localName_;
  bool remote_ = false;
  std::size_t recordSize_;
  std::size_t readSize_;
  unsigned archive_ = 1;
  bool isDevice_ = false;
  std::optional<std::uint64_t> size_;
  std::int64_t mtimeSeconds_ = 0;
  std::int64_t mtimeNanoseconds_ = 0;
  std::string entityTag_;
  std::uint64_t position_ = 0;
  std::string readFailure_;
  PositionObserver observer_;
};

// Called when the run's archive turned out to hold nothing at all: on a tape, a tape file after
// the first that is empty is the end of what is written, and TAPE_FILE lies past the last
// archive (raises TapeError saying so). The first archive, or an archive file, may be empty.
void requireArchive(const OpenTape& tape);

}  // namespace quorvine::tape
