#pragma once
// libarchive reading the records of an OpenTape. The reader asks for nothing beyond what the
// entries it is asked for need, so a restore stops on the tape right after its member.

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "tools/tape/OpenTape.h"

struct archive;

namespace quorvine::tape {

struct ArchiveEntry {
  std::string path;
  std::optional<std::uint64_t> size;
  std::time_t mtime = 0;
  bool isRegularFile = false;
  std::optional<std::string> hardlinkTarget;
  std::uint64_t headerOffset = 0;  // in the uncompressed archive, where the entry's headers begin
  std::uint64_t dataOffset = 0;    // in the uncompressed archive, where its data begins
};

enum class ArchiveKinds {
  any,   // every compression and every format libarchive reads
  tar,   // uncompressed tar only: a read that starts at a catalogued header
  cpio,  // uncompressed cpio only: likewise
};

class ArchiveReader {
 public:
  // Reads from the tape's current position; `skipFirst` bytes of the first record are not
  // part of the archive (a positioned read that starts inside a record).
  ArchiveReader(OpenTape& tape, ArchiveKinds kinds, std::size_t skipFirst = 0);
  ~ArchiveReader();
  ArchiveReader(const ArchiveReader&) = delete;
  ArchiveReader& operator=(const ArchiveReader&) = delete;

  // The next entry, or nothing at the end of the archive. Damage raises TapeError.
  std::optional<ArchiveEntry> nextEntry();
  // Up to `capacity` bytes of the current entry's data; 0 at its end.
  std::size_t readData(char* buffer, std::size_t capacity);

  bool isCompressed() const;
  // ARCHIVE_FORMAT_TAR, ARCHIVE_FORMAT_CPIO, ... (valid after the first entry).
  int formatFamily() const;

  // libarchive's client callbacks.
  static long long readCallback(archive* a, void* self, const void** buffer);
  static long long skipCallback(archive* a, void* self, long long request);

 private:
  [[noreturn]] void raiseFromArchive(const std::string& during);

  OpenTape& tape_;
  archive* archive_ = nullptr;
  std::vector<char> record_;
  std::size_t skipFirst_;
  int readErrno_ = 0;
};

}  // namespace quorvine::tape
