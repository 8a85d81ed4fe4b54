/*
 * Reads an archive from a tape record by record through libarchive and hands out its members as
 * entries and data blocks. libarchive pulls bytes through readCallback, which keeps the latest
 * ones so that a raw header can be looked at again. When the start of a whole archive is not
 * recognised, a second reader, plain_, replays the recorded start and unpacks the stream, and
 * archive_ is rebuilt as a tar reader fed from it, beginning at the first good header. A caller
 * takes an entry with nextEntry and then its data with nextDataBlock. Damage that can be stepped
 * over is counted and reported; the rest ends in fail().
 */
#include "tools/tape/ArchiveReader.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "tools/tape/SysopMessages.h"
#include "tools/tape/TapeError.h"

namespace quorvine::tape {

namespace {

// Enough for a cpio header with any name a file system allows.
constexpr std::size_t kTailBytes = 8192;
// Six bytes of magic and thirteen fields of eight hex digits: 6 + 13 * 8 = 110. The check field is
// the last of them, so it starts at 6 + 12 * 8 = 102.
constexpr std::size_t kCpioHeaderBytes = 110;
constexpr std::size_t kCpioCheckField = 102;

// Takes upper and lower case digits, so "0000001F" gives 31. One other character, a blank
// included, makes the whole field invalid. Eight digits just fill the 32 bits; a longer text would
// lose its leading digits.
std::optional<std::uint32_t> hexField(const std::string& text) {
  std::uint32_t value = 0;
  for (const char c : text) {
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<std::uint32_t>(digit);
  }
  return value;
}

// The hard link flag counts for a regular file or a missing type; a directory or device keeps its
// own kind even when the flag is set.
EntryKind kindOf(unsigned type, bool hardLink) {
  switch (type) {
    case AE_IFREG:
      return hardLink ? EntryKind::hardLink : EntryKind::regular;
    case AE_IFDIR:
      return EntryKind::directory;
    case AE_IFLNK:
      return EntryKind::symbolicLink;
    case AE_IFCHR:
    case AE_IFBLK:
      return EntryKind::device;
    case AE_IFIFO:
      return EntryKind::fifo;
    case AE_IFSOCK:
      return EntryKind::socket;
    default:
      // A tar hard link may come without a file type of its own; it names a regular file.
      return hardLink && type == 0 ? EntryKind::hardLink : EntryKind::other;
  }
}

// The plain functions here give the static members the exact signatures libarchive's setters want;
// self is the ArchiveReader registered as callback data.
la_ssize_t onRead(archive* a, void* self, const void** buffer) {
  return static_cast<la_ssize_t>(ArchiveReader::readCallback(a, self, buffer));
}

la_int64_t onSkip(archive* a, void* self, la_int64_t request) {
  return static_cast<la_int64_t>(ArchiveReader::skipCallback(a, self, request));
}

la_ssize_t onSearchedRead(archive* a, void* self, const void** buffer) {
  return static_cast<la_ssize_t>(ArchiveReader::searchedReadCallback(a, self, buffer));
}

constexpr std::size_t kTarBlock = 512;
constexpr std::size_t kTarChecksumField = 148;
constexpr std::size_t kTarChecksumSize = 8;

// A block that tar would take for a header: not all zeros, and its checksum holds (the sum of
// its bytes with the checksum field counted as blanks; old tars summed signed bytes).
bool isTarHeader(const char* block) {
  unsigned long sum = 0;
  long signedSum = 0;
  bool allZero = true;
  for (std::size_t i = 0; i < kTarBlock; ++i) {
    const bool inField = i >= kTarChecksumField && i < kTarChecksumField + kTarChecksumSize;
    // The eight bytes of the field add 8 * 32 = 256 to both sums, whatever is stored in them.
    const char c = inField ? ' ' : block[i];
    if (block[i] != '\0') allZero = false;
    sum += static_cast<unsigned char>(c);
    signedSum += static_cast<signed char>(c);
  }
  if (allZero) return false;
  // The stored sum is octal text: leading blanks, at least one digit, then nothing but blanks or
  // NULs up to the field's end. A field of "001750", a NUL and a blank gives 1000.
  unsigned long stored = 0;
  std::size_t i = kTarChecksumField;
  const std::size_t end = kTarChecksumField + kTarChecksumSize;
  while (i < end && block[i] == ' ') ++i;
  const std::size_t digitsFrom = i;
  for (; i < end && block[i] >= '0' && block[i] <= '7'; ++i) {
    stored = stored * 8 + static_cast<unsigned long>(block[i] - '0');
  }
  if (i == digitsFrom) return false;
  for (; i < end; ++i) {
    if (block[i] != ' ' && block[i] != '\0') return false;
  }
  // The two sums differ once a byte is 0x80 or more: 0xE9 counts as 233 unsigned and as -23
  // signed. Either match is accepted.
  return stored == sum || static_cast<long>(stored) == signedSum;
}

}  // namespace

const char* entryKindName(EntryKind kind) {
  switch (kind) {
    case EntryKind::regular:
      return "file";
    case EntryKind::hardLink:
      return "hard link";
    case EntryKind::directory:
      return "directory";
    case EntryKind::symbolicLink:
      return "symbolic link";
    case EntryKind::device:
      return "device";
    case EntryKind::fifo:
      return "FIFO";
    case EntryKind::socket:
      return "socket";
    case EntryKind::other:
      break;
  }
  return "other";
}

// skipFirst bytes are dropped from the front of the tape before libarchive sees anything, and
// offsets count from after them. The constructor returns with a format already recognised, or
// throws.
ArchiveReader::ArchiveReader(OpenTape& tape, ArchiveKinds kinds, std::size_t skipFirst,
                             bool reportDamage)
    : tape_(tape), record_(tape.readSize()), skipFirst_(skipFirst), reportDamage_(reportDamage) {
  archive_ = archive_read_new();
  if (archive_ == nullptr) fail(ExitCode::internal, "out of memory");
  switch (kinds) {
    case ArchiveKinds::any:
      archive_read_support_filter_all(archive_);
      archive_read_support_format_all(archive_);
      break;
    case ArchiveKinds::tar:
      // No filter is enabled for this kind or for cpio, so a compressed archive is recognised
      // under ArchiveKinds::any alone.
      archive_read_support_format_tar(archive_);
      break;
    case ArchiveKinds::cpio:
      archive_read_support_format_cpio(archive_);
      break;
  }
  // libarchive keeps this address for its callbacks, so the reader must stay where it was
  // constructed.
  archive_read_set_callback_data(archive_, this);
  archive_read_set_read_callback(archive_, onRead);
  archive_read_set_skip_callback(archive_, onSkip);
  // Only a read of a whole archive from its start searches on past a damaged first header.
  recording_ = kinds == ArchiveKinds::any && skipFirst == 0;
  const bool opened = archive_read_open1(archive_) == ARCHIVE_OK;
  // Recording covers the detection inside the open call and no more; left on, it would hold the
  // whole archive in memory and keep skipCallback from skipping.
  recording_ = false;
  if (!opened) {
    // The destructor does not run for a constructor that throws: free the readers here.
    try {
      // Nothing failed to read: the start is no format libarchive recognises.
      const bool unrecognised = readErrno_ == 0 && !recorded_.empty();
      // A successful search has replaced archive_ with an open tar reader, and construction goes
      // on with it. After a read error there is no search, since the tape rather than the format
      // failed.
      if (!unrecognised || !searchOnForTar()) raiseFromArchive("opening");
    } catch (...) {
      archive_read_free(archive_);
      archive_read_free(plain_);
      archive_ = nullptr;
      plain_ = nullptr;
      throw;
    }
  } else {
    recorded_.clear();
    recorded_.shrink_to_fit();
  }
  // After a search, archive_ is fed bytes that are already unpacked, so the filters have to be
  // asked of plain_. With compressed_ set, offsets no longer match bytes on the tape, and the
  // look-ups in raw bytes are turned off.
  archive* filtered = plain_ != nullptr ? plain_ : archive_;
  for (int i = 0; i < archive_filter_count(filtered); ++i) {
    if (archive_filter_code(filtered, i) != ARCHIVE_FILTER_NONE) compressed_ = true;
  }
}

ArchiveReader::~ArchiveReader() {
  archive_read_free(archive_);
  archive_read_free(plain_);
}

// Needs recorded_ to hold every byte the detection read. Returns true with archive_ open at the
// header found, or false to let the constructor raise the error.
bool ArchiveReader::searchOnForTar() {
  // Copied now because the handle that owns the message is freed before the report is made.
  const std::string failure = archive_error_string(archive_) ? archive_error_string(archive_) : "";
  // The plain stream, from the start again: the records read so far, then the tape's.
  plain_ = archive_read_new();
  if (plain_ == nullptr) fail(ExitCode::internal, "out of memory");
  archive_read_support_filter_all(plain_);
  archive_read_support_format_raw(plain_);
  archive_read_set_callback_data(plain_, this);
  archive_read_set_read_callback(plain_, onRead);
  // Going back to 0 makes readCallback hand out recorded_ before it reads the tape again. plain_
  // gets no skip callback, so every byte passes through reads.
  replayed_ = 0;
  current_ = nullptr;
  currentSize_ = 0;
  tail_.clear();
  archive_entry* ignored = nullptr;
  if (archive_read_open1(plain_) != ARCHIVE_OK ||
      archive_read_next_header(plain_, &ignored) != ARCHIVE_OK) {
    return false;
  }
  // Block by block, past the first (the one that was not recognised), to one tar takes.
  std::string pending;
  std::size_t at = 0;        // the block of pending being looked at
  std::uint64_t offset = 0;  // of that block in the plain stream
  plainBuffer_.resize(64 * 1024);
  bool found = false;
  for (;;) {
    // Steps are whole tar blocks counted from the start of the plain stream. With 1300 bytes
    // pending, the blocks at 0 and 512 are looked at, 1024 bytes are erased and 276 wait for the
    // next read to complete their block.
    for (; pending.size() - at >= kTarBlock; at += kTarBlock, offset += kTarBlock) {
      if (offset > 0 && isTarHeader(pending.data() + at)) {
        found = true;
        break;
      }
    }
    pending.erase(0, at);
    at = 0;
    if (found) break;
    const la_ssize_t got = archive_read_data(plain_, plainBuffer_.data(), plainBuffer_.size());
    if (got < 0) {
      const char* message = archive_error_string(plain_);
      // raiseFromArchive takes its message from archive_, so the error of plain_ is carried over
      // first.
      archive_set_error(archive_, archive_errno(plain_), "%s", message ? message : "read error");
      raiseFromArchive("searching for a good header");
    }
    if (got == 0) break;
    pending.append(plainBuffer_.data(), static_cast<std::size_t>(got));
  }
  if (!found) {
    reportSkipped("at byte 0 (" + failure + "); no good header follows");
    return false;
  }
  // These bytes, the good header first, have already left plain_ and must reach the tar reader
  // before anything more is read from it. base_ remembers where they began.
  searched_ = std::move(pending);
  base_ = offset;
  archive_read_free(archive_);
  archive_ = archive_read_new();
  if (archive_ == nullptr) fail(ExitCode::internal, "out of memory");
  archive_read_support_format_tar(archive_);
  archive_read_set_callback_data(archive_, this);
  archive_read_set_read_callback(archive_, onSearchedRead);
  if (archive_read_open1(archive_) != ARCHIVE_OK) return false;
  reportSkipped("at byte 0 (" + failure + "); skipped to the next good header, " + "at byte " +
                std::to_string(base_));
  return true;
}

// Feeds the tar reader after a search: first the bytes left over from it, then whatever plain_
// unpacks, which in turn comes through readCallback. A result of 0 is the end of the data.
long long ArchiveReader::searchedReadCallback(archive* a, void* self, const void** buffer) {
  auto& reader = *static_cast<ArchiveReader*>(self);
  if (!reader.searched_.empty()) {
    // Handed out whole once; the next call may replace it.
    reader.plainBuffer_.assign(reader.searched_.begin(), reader.searched_.end());
    reader.searched_.clear();
    *buffer = reader.plainBuffer_.data();
    return static_cast<long long>(reader.plainBuffer_.size());
  }
  // The assign above may have left the buffer at another size, and its size is the limit for this
  // read.
  reader.plainBuffer_.resize(64 * 1024);
  const la_ssize_t got =
      archive_read_data(reader.plain_, reader.plainBuffer_.data(), reader.plainBuffer_.size());
  if (got < 0) {
    const char* message = archive_error_string(reader.plain_);
    archive_set_error(a, archive_errno(reader.plain_), "%s", message ? message : "read error");
    return -1;
  }
  *buffer = reader.plainBuffer_.data();
  return got;
}

// Turns a position libarchive counts from its own first byte into one in the whole plain stream:
// with the good header found at 1024, position 512 becomes 1536.
std::uint64_t ArchiveReader::inArchive(long long position) const {
  return base_ + static_cast<std::uint64_t>(position);
}

// The buffer handed out stays valid until the next call. Returns its size, 0 at the end of the
// tape and -1 on a failed read.
long long ArchiveReader::readCallback(archive* a, void* self, const void** buffer) {
  auto& reader = *static_cast<ArchiveReader*>(self);
  // libarchive is done with the buffer it had; keep its last bytes before reading over it.
  reader.keepTail();
  if (reader.replayed_ < reader.recorded_.size()) {
    // The search starts over from the beginning: what the detection read comes first.
    const std::size_t size =
        std::min(reader.recorded_.size() - reader.replayed_, reader.record_.size());
    *buffer = reader.recorded_.data() + reader.replayed_;
    reader.replayed_ += size;
    return static_cast<long long>(size);
  }
  for (;;) {
    const ssize_t got = reader.tape_.readRecord(reader.record_.data());
    if (got < 0) {
      // Besides serving the message, this is how the constructor and raiseFromArchive tell a
      // failing tape from a damaged archive.
      reader.readErrno_ = errno;
      archive_set_error(a, errno, "%s", reader.tape_.readFailure().c_str());
      return -1;
    }
    std::size_t start = 0;
    // With 1500 bytes to drop and records of 512, two records go entirely, the third starts at 476
    // and its last 36 bytes are handed out.
    if (reader.skipFirst_ > 0) {
      start = std::min(reader.skipFirst_, static_cast<std::size_t>(got));
      reader.skipFirst_ -= start;
      // At the end of the tape got and start are both 0; without the test for got > 0 that would
      // loop instead of reporting the end.
      if (got > 0 && start == static_cast<std::size_t>(got)) continue;
    }
    *buffer = reader.record_.data() + start;
    reader.current_ = reader.record_.data() + start;
    reader.currentSize_ = static_cast<std::size_t>(got) - start;
    reader.streamPosition_ += reader.currentSize_;
    if (reader.recording_) {
      // Kept for a search from the start, and counted as handed out already: the detection
      // goes on with the records that follow, never with these bytes again.
      reader.recorded_.append(reader.current_, reader.currentSize_);
      reader.replayed_ = reader.recorded_.size();
    }
    return got - static_cast<ssize_t>(start);
  }
}

// Returning 0 declines, and libarchive reads through the stretch instead. That is needed while
// leading bytes are still to be dropped, while the detection is being recorded without gaps, and
// while recorded bytes wait to be replayed, when the tape is already ahead of the stream.
long long ArchiveReader::skipCallback(archive*, void* self, long long request) {
  auto& reader = *static_cast<ArchiveReader*>(self);
  if (request <= 0 || reader.skipFirst_ > 0 || reader.recording_ ||
      reader.replayed_ < reader.recorded_.size()) {
    return 0;
  }
  const std::uint64_t skipped = reader.tape_.skipBytes(static_cast<std::uint64_t>(request));
  if (skipped > 0) {
    // What lies before the skipped stretch no longer adjoins what comes next.
    reader.tail_.clear();
    reader.current_ = nullptr;
    reader.currentSize_ = 0;
    // Skipped bytes count too, or recentBytes would look for later headers at the wrong offsets.
    reader.streamPosition_ += skipped;
  }
  return static_cast<long long>(skipped);
}

// Copies the end of the current record before record_ is overwritten. With 8192 bytes kept and a
// new record of 512, the oldest 512 go. Clearing current_ makes a second call harmless.
void ArchiveReader::keepTail() {
  if (current_ == nullptr) return;
  if (currentSize_ >= kTailBytes) {
    tail_.assign(current_ + currentSize_ - kTailBytes, kTailBytes);
  } else {
    tail_.append(current_, currentSize_);
    if (tail_.size() > kTailBytes) tail_.erase(0, tail_.size() - kTailBytes);
  }
  current_ = nullptr;
  currentSize_ = 0;
}

// Two adjoining stretches are at hand: tail_, then the current record, which ends at
// streamPosition_. With the position at 10240, a record of 512 and a full tail, they cover 1536 to
// 9728 and 9728 to 10240; 110 bytes from 9700 are 28 of the tail and 82 of the record. A range not
// wholly covered gives nothing.
std::optional<std::string> ArchiveReader::recentBytes(std::uint64_t offset,
                                                      std::size_t size) const {
  const std::uint64_t currentStart = streamPosition_ - currentSize_;
  const std::uint64_t tailStart =
      currentStart - std::min<std::uint64_t>(currentStart, tail_.size());
  if (offset < tailStart || offset + size > streamPosition_) return std::nullopt;
  std::string bytes;
  if (offset < currentStart) {
    const std::size_t from = static_cast<std::size_t>(offset - tailStart);
    bytes = tail_.substr(
        from, static_cast<std::size_t>(std::min<std::uint64_t>(size, currentStart - offset)));
  }
  const std::uint64_t rest = offset + bytes.size();
  if (bytes.size() < size) {
    bytes.append(current_ + (rest - currentStart), size - bytes.size());
  }
  return bytes;
}

// Has to be asked right after the header is read, before member data pushes it out of the kept
// bytes. No value means that there is no checksum to compare with, not that the member is bad.
std::optional<std::uint32_t> ArchiveReader::cpioChecksumAt(std::uint64_t headerOffset) const {
  // libarchive reads the field but does not check it; the raw header is still at hand.
  if (compressed_ || archive_format(archive_) != ARCHIVE_FORMAT_CPIO_SVR4_CRC) return std::nullopt;
  const auto header = recentBytes(headerOffset, kCpioHeaderBytes);
  if (!header || header->compare(0, 6, "070702") != 0) return std::nullopt;
  return hexField(header->substr(kCpioCheckField, 8));
}

// The count goes up even when reporting is turned off.
void ArchiveReader::reportSkipped(const std::string& why) {
  ++damageSkipped_;
  if (reportDamage_) tellSysop(tape_.path() + " is damaged " + why);
}

// Chooses between the two exit codes by readErrno_, because libarchive also fails when the tape
// does and its status alone would not tell them apart.
void ArchiveReader::raiseFromArchive(const std::string& during) {
  const char* message = archive_error_string(archive_);
  const std::string detail = message ? message : "unknown error";
  if (readErrno_ != 0) {
    fail(ExitCode::archiveUnreadable,
         "read error on " + tape_.path() + " while " + during + ": " + detail);
  }
  fail(ExitCode::archiveDamaged,
       tape_.path() + " is damaged or truncated (" + during + "): " + detail);
}

// Gives no value at the end of the archive and throws when libarchive cannot go on. A warning
// still yields its entry.
std::optional<ArchiveEntry> ArchiveReader::nextEntry() {
  archive_entry* entry = nullptr;
  std::optional<std::uint64_t> damagedFrom;  // a run of damaged headers being skipped
  std::string damage;
  const auto where = [](std::uint64_t at) { return "at byte " + std::to_string(at); };
  int status = ARCHIVE_OK;
  for (;;) {
    const auto before = inArchive(archive_filter_bytes(archive_, 0));
    status = archive_read_next_header(archive_, &entry);
    if (status != ARCHIVE_RETRY) break;
    // A header that fails its checksum: libarchive has stepped over it, as tar does.
    const auto after = inArchive(archive_filter_bytes(archive_, 0));
    const auto at = inArchive(archive_read_header_position(archive_));
    // No progress was made past the damaged header, so another try would meet it again without
    // end.
    if (after <= before && after <= at) raiseFromArchive("reading a header");
    // Only the first header of a run is noted, giving one report for the run: with bad headers at
    // 1024 and 1536 and a good one at 2048, it names 1024 and 2048.
    if (!damagedFrom) {
      damagedFrom = at;
      const char* message = archive_error_string(archive_);
      damage = message ? message : "damaged header";
    }
  }
  // Comes before the status is acted on, so that skipped headers are reported even when the
  // archive then ends or fails.
  if (damagedFrom) {
    const std::string start = where(*damagedFrom) + " (" + damage + ")";
    if (status == ARCHIVE_OK || status == ARCHIVE_WARN) {
      reportSkipped(start + "; skipped to the next good header, " +
                    where(inArchive(archive_read_header_position(archive_))));
    } else {
      reportSkipped(start + "; no good header follows");
    }
  }
  if (status == ARCHIVE_EOF) return std::nullopt;
  if (status != ARCHIVE_OK && status != ARCHIVE_WARN) raiseFromArchive("reading a header");
  if (status == ARCHIVE_WARN) {
    // cpio searches on for the next good header by itself and says how far it went.
    const char* message = archive_error_string(archive_);
    // Other warnings concern the entry itself and are not counted as damage.
    if (message != nullptr && std::strncmp(message, "Skipped ", 8) == 0) {
      reportSkipped("before byte " +
                    std::to_string(inArchive(archive_read_header_position(archive_))) + " (" +
                    message + ")");
    }
  }
  ArchiveEntry result;
  const char* path = archive_entry_pathname(entry);
  result.path = path ? path : "";
  if (archive_entry_size_is_set(entry)) {
    result.size = static_cast<std::uint64_t>(archive_entry_size(entry));
  }
  result.mtime = archive_entry_mtime(entry);
  result.mtimeNanoseconds = archive_entry_mtime_nsec(entry);
  if (const char* target = archive_entry_hardlink(entry)) result.hardlinkTarget = target;
  result.nlink = archive_entry_nlink(entry);
  // Needs hardlinkTarget filled in first. The zip look-up may then change the kind, so
  // isRegularFile is worked out after both.
  result.kind = kindOf(archive_entry_filetype(entry), result.hardlinkTarget.has_value());
  takeZipFileType(result);
  result.isRegularFile = result.kind == EntryKind::regular || result.kind == EntryKind::hardLink;
  result.ordinal = nextOrdinal_++;
  result.headerOffset = inArchive(archive_read_header_position(archive_));
  // The header has just been consumed, so the position reached is where the member's data begins.
  result.dataOffset = inArchive(archive_filter_bytes(archive_, 0));
  result.cpioChecksum = cpioChecksumAt(result.headerOffset);
  return result;
}

// Corrects the kind of a zip member from the types ZipFileTypes reads out of the tape's raw bytes,
// which needs a tape of known size.
void ArchiveReader::takeZipFileType(ArchiveEntry& entry) {
  if (compressed_ || formatFamily() != ARCHIVE_FORMAT_ZIP) return;
  if (!zipTypesRead_) {
    // Set before the attempt, so a table that cannot be read is not tried again for each member.
    zipTypesRead_ = true;
    if (const auto size = tape_.knownSize()) {
      zipTypes_ = ZipFileTypes::read(
          [this](std::uint64_t offset, std::size_t size) { return tape_.bytesAt(offset, size); },
          *size);
    }
  }
  if (!zipTypes_) return;
  // Members may share a name; the count tells them apart in archive order, the first asking for
  // number 0 and the second for number 1.
  const auto type = zipTypes_->typeOf(entry.path, zipNamesSeen_[entry.path]++);
  if (type && *type != AE_IFREG) entry.kind = kindOf(*type, false);
}

// The bytes belong to libarchive and last until its next call. Offsets are within the member and
// may jump ahead in a sparse file, so a block must be placed by its offset, not appended.
ArchiveReader::DataBlock ArchiveReader::nextDataBlock() {
  const void* data = nullptr;
  std::size_t size = 0;
  la_int64_t offset = 0;
  const int status = archive_read_data_block(archive_, &data, &size, &offset);
  // The closing block has no data, but its offset, never below 0, is passed on.
  if (status == ARCHIVE_EOF)
    return {nullptr, 0, static_cast<std::uint64_t>(std::max<la_int64_t>(offset, 0)), true};
  if (status != ARCHIVE_OK || offset < 0) raiseFromArchive("reading member data");
  return {static_cast<const char*>(data), size, static_cast<std::uint64_t>(offset), false};
}

bool ArchiveReader::isCompressed() const {
  return compressed_;
}

// The mask removes the variant, so the several cpio formats, for example, give the same value.
int ArchiveReader::formatFamily() const {
  return archive_format(archive_) & ARCHIVE_FORMAT_BASE_MASK;
}

}  // namespace quorvine::tape
