/*
 * Reads an archive through a TapeMedium and keeps count of the position within the current tape
 * file. Files are positioned by byte and drives by whole records, and the public moves hide that
 * difference. Records, skips and repositionings report through movedTo, whereas bytesAt and
 * fileCrc move the medium without it and rely on a later seek to bring the two back together.
 * Failures of movement are raised as TapeError, but readRecord returns -1 and skipBytes falls back
 * to 0.
 */
#include "tools/tape/OpenTape.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include "tools/tape/Crc32.h"
#include "tools/tape/OpenMedium.h"
#include "tools/tape/TapeCommand.h"
#include "tools/tape/TapeError.h"

namespace quorvine::tape {

namespace {

constexpr std::size_t kIdentityHeadBytes = 64 * 1024;
constexpr std::size_t kIdentityTailBytes = 64 * 1024;
// Large reads cost a file nothing in positioning (it is positioned to the byte) and save calls
// (and, for a file on another machine, round trips).
constexpr std::size_t kFileReadBytes = 1024 * 1024;

}  // namespace

OpenTape::OpenTape(const TapeSettings& settings)
    : OpenTape(openNamedMedium(settings), settings.archivePath, settings.recordSize,
               settings.tapeFile.value_or(1)) {}

// Takes over the medium and copies its facts once; later calls go by these copies. Nothing is
// moved here, so a tape file after the first is reached only through toStart or another
// positioning call.
OpenTape::OpenTape(NamedMedium opened, std::string path, std::size_t recordSize, unsigned archive)
    : medium_(std::move(opened.medium)),
      path_(std::move(path)),
      localName_(std::move(opened.localName)),
      remote_(opened.remote),
      recordSize_(recordSize),
      readSize_(recordSize),
      archive_(archive) {
  const MediumFacts facts = medium_->facts();
  isDevice_ = facts.isDevice;
  size_ = facts.size;
  mtimeSeconds_ = facts.mtimeSeconds;
  mtimeNanoseconds_ = facts.mtimeNanoseconds;
  entityTag_ = facts.entityTag;
  // A device keeps the record size as its read size, so that one read takes one record.
  if (!isDevice_) readSize_ = kFileReadBytes;
  if (!isDevice_ && archive_ != 1) {
    fail(ExitCode::usage, "TAPE_FILE " + std::to_string(archive_) +
                              " asks for a later archive, but " + path_ +
                              " is an archive file, which holds only one");
  }
}

OpenTape::~OpenTape() = default;

// Sets the position before telling the observer, so both have the same figure.
void OpenTape::movedTo(std::uint64_t position) {
  position_ = position;
  if (observer_) observer_(position_);
}

std::optional<std::uint64_t> OpenTape::knownSize() const {
  if (isDevice_) return std::nullopt;
  return size_;
}

std::optional<std::string> OpenTape::bytesAt(std::uint64_t offset, std::size_t size) {
  if (isDevice_ || !size_) return std::nullopt;
  std::string bytes(size, '\0');
  std::size_t have = 0;
  try {
    medium_->seek(offset);
    // A read may give less than was asked, so it goes on until `size` bytes are there or the file
    // ends.
    while (have < size) {
      const ssize_t got = medium_->read(bytes.data() + have, size - have);
      if (got <= 0) break;
      have += static_cast<std::size_t>(got);
    }
    // position_ was left alone above, so this puts the medium back where the next readRecord
    // expects it.
    medium_->seek(position_);
  } catch (const TapeError&) {
    return std::nullopt;
  }
  bytes.resize(have);
  return bytes;
}

ssize_t OpenTape::readRecord(void* buffer) {
  const ssize_t got = medium_->read(buffer, readSize_);
  if (got < 0) {
    // Fetching the reason may change errno, which the caller is promised along with the -1.
    const int err = errno;
    readFailure_ = medium_->readFailure();
    errno = err;
    return -1;
  }
  movedTo(position_ + static_cast<std::uint64_t>(got));
  return got;
}

std::uint64_t OpenTape::skipBytes(std::uint64_t bytes) {
  if (isDevice_ || !size_) return 0;
  // Gives 0 when the position is at or past the known size, where the unsigned subtraction would
  // wrap. With 1000 bytes, position 900 and a request for 300, the step is 100.
  const std::uint64_t left = *size_ > position_ ? *size_ - position_ : 0;
  const std::uint64_t step = std::min(bytes, left);
  try {
    medium_->seek(position_ + step);
  } catch (const TapeError&) {
    return 0;  // libarchive reads over what it meant to skip instead
  }
  movedTo(position_ + step);
  return step;
}

void OpenTape::positionAt(unsigned tapeFile, std::uint64_t record) {
  if (isDevice_) {
    medium_->rewind();
    // Tape file 3 starts after the second file mark, hence one mark fewer than its number. The
    // rewind before this makes the count start from the beginning of the tape.
    if (tapeFile > 1) {
      try {
        medium_->spaceFileMarks(tapeFile - 1);
      } catch (const TapeError& error) {
        fail(error.code(), std::string(error.what()) + " (tape file " + std::to_string(tapeFile) +
                               " may lie past the last archive on the tape)");
      }
    }
    if (record > 0) medium_->spaceRecords(record);
  } else {
    if (tapeFile != 1) {
      fail(ExitCode::archiveUnreadable,
           path_ + " is an archive file and has no tape file " + std::to_string(tapeFile));
    }
    medium_->seek(record * recordSize_);
  }
  // The position counts from the start of the tape file, not of the tape, and assumes records of
  // recordSize_ bytes.
  movedTo(record * recordSize_);
}

void OpenTape::toStart() {
  positionAt(archive_, 0);
}

void OpenTape::selectArchive(unsigned number) {
  archive_ = number;
  toStart();
}

std::size_t OpenTape::toRecordHolding(std::uint64_t offset) {
  return toRecordHolding(offset, archive_);
}

std::size_t OpenTape::toRecordHolding(std::uint64_t offset, unsigned tapeFile) {
  if (!isDevice_) {
    if (tapeFile != 1) {
      fail(ExitCode::archiveUnreadable,
           path_ + " is an archive file and has no tape file " + std::to_string(tapeFile));
    }
    medium_->seek(offset);
    movedTo(offset);
    return 0;
  }
  // With records of 10240 bytes, offset 25000 lies in record 2, which starts at 20480, and 4520 is
  // returned. The caller has to pass over that many bytes of the next record itself.
  positionAt(tapeFile, offset / recordSize_);
  return static_cast<std::size_t>(offset % recordSize_);
}

// The CRC-32 of a file's bytes from `start`, as many of `size` as the file holds; the position
// is left wherever the reading ended.
std::uint32_t OpenTape::fileCrc(std::uint64_t start, std::size_t size) {
  std::vector<char> bytes(size);
  medium_->seek(start);
  std::size_t have = 0;
  while (have < bytes.size()) {
    const ssize_t got = medium_->read(bytes.data() + have, bytes.size() - have);
    if (got < 0) {
      fail(ExitCode::archiveUnreadable, "cannot read " + path_ + ": " + medium_->readFailure());
    }
    // A file shorter than asked is no error; the checksum covers what was read.
    if (got == 0) break;
    have += static_cast<std::size_t>(got);
  }
  Crc32 crc;
  crc.update(bytes.data(), have);
  return crc.value();
}

// Uses the cheapest evidence the medium offers: an entity tag needs no reading, a file has its two
// ends read, and a tape only its head. Fields that a branch does not set stay 0, so identities
// compare equal only when those agree as well.
ArchiveIdentity OpenTape::identity() {
  ArchiveIdentity id;
  if (!entityTag_.empty()) {
    id.size = size_.value_or(0);
    id.mtimeSeconds = mtimeSeconds_;
    Crc32 crc;
    crc.update(entityTag_.data(), entityTag_.size());
    id.headCrc = crc.value();
    toStart();
    return id;
  }
  if (!isDevice_) {
    id.size = size_.value_or(0);
    id.mtimeSeconds = mtimeSeconds_;
    id.mtimeNanoseconds = mtimeNanoseconds_;
    const std::uint64_t size = id.size;
    // A file of 100000 bytes is read from 34464 on. One of 64 KiB or less is read whole, so its
    // tail and head checksums cover the same bytes.
    id.tailCrc =
        fileCrc(size > kIdentityTailBytes ? size - kIdentityTailBytes : 0,
                static_cast<std::size_t>(std::min<std::uint64_t>(size, kIdentityTailBytes)));
    // Just the bytes the identity covers, where a device below reads whole records.
    id.headCrc = fileCrc(0, kIdentityHeadBytes);
    // fileCrc has moved the medium without updating position_; this sets both to the start.
    toStart();
    return id;
  }
  if (const auto blocks = medium_->writtenBlocks()) id.size = *blocks;
  // Goes to the first tape file whichever archive is selected, so the identity is the same for
  // every archive on the tape.
  positionAt(1, 0);
  std::vector<char> record(readSize_);
  Crc32 crc;
  std::size_t seen = 0;
  while (seen < kIdentityHeadBytes) {
    const ssize_t got = readRecord(record.data());
    if (got < 0) fail(ExitCode::archiveUnreadable, "cannot read " + path_ + ": " + readFailure_);
    if (got == 0) break;
    // Cuts the last record at the limit: with records of 10240 bytes, six give 61440 and the
    // seventh adds only 4096. The checksum thus covers the same bytes whatever the record size.
    const std::size_t used = std::min(static_cast<std::size_t>(got), kIdentityHeadBytes - seen);
    crc.update(record.data(), used);
    seen += used;
  }
  id.headCrc = crc.value();
  // The head was read from tape file 1, so the tape has to be spaced back to the run's own
  // archive.
  toStart();
  return id;
}

// Does not look at the tape itself: the caller must already have found the archive empty.
void requireArchive(const OpenTape& tape) {
  if (!tape.isDevice() || tape.archiveNumber() <= 1) return;
  const std::string number = std::to_string(tape.archiveNumber());
  fail(ExitCode::archiveUnreadable, "TAPE_FILE " + number + " lies past the last archive on " +
                                        tape.path() + ": tape file " + number +
                                        " is empty, the end of what is written");
}

}  // namespace quorvine::tape
