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

}  // namespace

OpenTape::OpenTape(const TapeSettings& settings)
    : OpenTape(openNamedMedium(settings), settings.archivePath, settings.recordSize,
               settings.tapeFile.value_or(1)) {}

OpenTape::OpenTape(NamedMedium opened, std::string path, std::size_t recordSize, unsigned archive)
    : medium_(std::move(opened.medium)),
      path_(std::move(path)),
      localName_(std::move(opened.localName)),
      remote_(opened.remote),
      recordSize_(recordSize),
      archive_(archive) {
  const MediumFacts facts = medium_->facts();
  isDevice_ = facts.isDevice;
  size_ = facts.size;
  mtimeSeconds_ = facts.mtimeSeconds;
  mtimeNanoseconds_ = facts.mtimeNanoseconds;
  if (!isDevice_ && archive_ != 1) {
    fail(ExitCode::usage, "TAPE_FILE " + std::to_string(archive_) +
                              " asks for a later archive, but " + path_ +
                              " is an archive file, which holds only one");
  }
}

OpenTape::~OpenTape() = default;

void OpenTape::movedTo(std::uint64_t position) {
  position_ = position;
  if (observer_) observer_(position_);
}

std::optional<std::uint64_t> OpenTape::knownSize() const {
  if (isDevice_) return std::nullopt;
  return size_;
}

ssize_t OpenTape::readRecord(void* buffer) {
  const ssize_t got = medium_->read(buffer, recordSize_);
  if (got < 0) {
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
    if (tapeFile > 1) medium_->spaceFileMarks(tapeFile - 1);
    if (record > 0) medium_->spaceRecords(record);
  } else {
    if (tapeFile != 1) {
      fail(ExitCode::archiveUnreadable,
           path_ + " is an archive file and has no tape file " + std::to_string(tapeFile));
    }
    medium_->seek(record * recordSize_);
  }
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
  positionAt(tapeFile, offset / recordSize_);
  return static_cast<std::size_t>(offset % recordSize_);
}

ArchiveIdentity OpenTape::identity() {
  ArchiveIdentity id;
  if (!isDevice_ && size_) {
    id.size = *size_;
    id.mtimeSeconds = mtimeSeconds_;
    id.mtimeNanoseconds = mtimeNanoseconds_;
  }
  positionAt(1, 0);
  std::vector<char> record(recordSize_);
  Crc32 crc;
  std::size_t seen = 0;
  while (seen < kIdentityHeadBytes) {
    const ssize_t got = readRecord(record.data());
    if (got < 0) fail(ExitCode::archiveUnreadable, "cannot read " + path_ + ": " + readFailure_);
    if (got == 0) break;
    const std::size_t used = std::min(static_cast<std::size_t>(got), kIdentityHeadBytes - seen);
    crc.update(record.data(), used);
    seen += used;
  }
  id.headCrc = crc.value();
  toStart();
  return id;
}

}  // namespace quorvine::tape
