#pragma once
// libarchive reading the records of an OpenTape. The reader asks for nothing beyond what the
// entries it is asked for need, so a restore stops on the tape right after its member.
//
// A damaged header is skipped as tar skips it: the reader goes on to the next good header and
// tells the sysop where the damage was. That holds for the first header too: when no format is
// recognised at the start, the (uncompressed) stream is searched on for a good tar header, and
// the archive is read from there. Damage it cannot get past (a truncated archive, a read error)
// raises TapeError.

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tools/tape/OpenTape.h"
#include "tools/tape/ZipFileTypes.h"

struct archive;

namespace quorvine::tape {

// What an entry is. Only regular files and hard links to them are ever served; the rest are
// listed for the sysop (tape list --all) and counted.
enum class EntryKind { regular, hardLink, directory, symbolicLink, device, fifo, socket, other };
const char* entryKindName(EntryKind kind);

struct ArchiveEntry {
  std::string path;
  std::optional<std::uint64_t> size;
  std::time_t mtime = 0;
  long mtimeNanoseconds = 0;
  bool isRegularFile = false;  // a regular file or a hard link to one: the data can be served
  EntryKind kind = EntryKind::other;
  std::optional<std::string> hardlinkTarget;
  unsigned nlink = 1;
  std::uint64_t ordinal = 0;       // 0 for the first entry the reader gives
  std::uint64_t headerOffset = 0;  // in the uncompressed archive, where the entry's headers begin
  std::uint64_t dataOffset = 0;    // in the uncompressed archive, where its data begins
  // The sum of the data bytes that a cpio "crc" (070702) header carries.
  std::optional<std::uint32_t> cpioChecksum;
};

enum class ArchiveKinds {
  any,   // every compression and every format libarchive reads
  tar,   // uncompressed tar only: a read that starts at a catalogued header
  cpio,  // uncompressed cpio only: likewise
};

class ArchiveReader {
 public:
  // Reads from the tape's current position; `skipFirst` bytes of the first record are not
  // part of the archive (a positioned read that starts inside a record). `reportDamage` false
  // keeps a second pass over damage already reported quiet.
  ArchiveReader(OpenTape& tape, ArchiveKinds kinds, std::size_t skipFirst = 0,
                bool reportDamage = true);
  ~ArchiveReader();
  ArchiveReader(const ArchiveReader&) = delete;
  ArchiveReader& operator=(const ArchiveReader&) = delete;

  // The next entry, or nothing at the end of the archive. Damage it cannot skip raises TapeError.
  std::optional<ArchiveEntry> nextEntry();
  // The current entry's next stretch of data where it lies in the reader's own buffer, valid
  // until the next call. `offset` is where the stretch belongs in the member: past the bytes
  // already handed out when a sparse member leaves a hole. The entry's end comes as a block
  // with `end` set and no data, whose offset, where it is past the bytes handed out, is the
  // end of a hole the member ends in.
  struct DataBlock {
    const char* data = nullptr;
    std::size_t size = 0;
    std::uint64_t offset = 0;
    bool end = false;
  };
  DataBlock nextDataBlock();

  bool isCompressed() const;
  // ARCHIVE_FORMAT_TAR, ARCHIVE_FORMAT_CPIO, ... (valid after the first entry).
  int formatFamily() const;
  // Damaged stretches skipped so far.
  unsigned damageSkipped() const { return damageSkipped_; }

  // libarchive's client callbacks.
  static long long readCallback(archive* a, void* self, const void** buffer);
  static long long skipCallback(archive* a, void* self, long long request);
  static long long searchedReadCallback(archive* a, void* self, const void** buffer);

 private:
  // After a failed format detection at the start: the next good tar header in the stream and
  // a tar reader from there; false when none follows.
  bool searchOnForTar();
  // Where libarchive's positions lie in the uncompressed archive.
  std::uint64_t inArchive(long long position) const;
  [[noreturn]] void raiseFromArchive(const std::string& during);
  void reportSkipped(const std::string& why);
  // The bytes of the uncompressed stream at [offset, offset + size) when they are still at hand.
  std::optional<std::string> recentBytes(std::uint64_t offset, std::size_t size) const;
  std::optional<std::uint32_t> cpioChecksumAt(std::uint64_t headerOffset) const;
  void keepTail();
  // A zip's entry types from its central directory, which a streamed read does not see.
  void takeZipFileType(ArchiveEntry& entry);

  OpenTape& tape_;
  archive* archive_ = nullptr;
  std::vector<char> record_;
  std::size_t skipFirst_;
  bool reportDamage_;
  int readErrno_ = 0;
  bool compressed_ = false;
  std::uint64_t nextOrdinal_ = 0;
  unsigned damageSkipped_ = 0;
  // The stream bytes handed to libarchive: the current buffer and a tail of those before it,
  // so that a header's raw fields can be read after libarchive has parsed it.
  std::uint64_t streamPosition_ = 0;  // of the end of the current buffer
  const char* current_ = nullptr;
  std::size_t currentSize_ = 0;
  std::string tail_;  // the bytes just before the current buffer
  // The records handed over while the format is being detected, to hand over again when the
  // search for a good header starts from the beginning; replayed_ of them are handed out.
  bool recording_ = false;
  std::string recorded_;
  std::size_t replayed_ = 0;
  // The search: a reader of the plain (uncompressed) stream, the bytes of it from the good
  // header on not yet handed to the tar reader, and that header's offset in the stream.
  archive* plain_ = nullptr;
  std::string searched_;
  std::vector<char> plainBuffer_;
  std::uint64_t base_ = 0;
  bool zipTypesRead_ = false;
  std::optional<ZipFileTypes> zipTypes_;
  std::map<std::string, std::size_t> zipNamesSeen_;
};

}  // namespace quorvine::tape
