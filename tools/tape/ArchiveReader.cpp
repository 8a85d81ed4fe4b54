#include "tools/tape/ArchiveReader.h"

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <cstring>

#include "tools/tape/TapeError.h"

namespace quorvine::tape {

namespace {

la_ssize_t onRead(archive* a, void* self, const void** buffer) {
  return static_cast<la_ssize_t>(ArchiveReader::readCallback(a, self, buffer));
}

la_int64_t onSkip(archive* a, void* self, la_int64_t request) {
  return static_cast<la_int64_t>(ArchiveReader::skipCallback(a, self, request));
}

}  // namespace

ArchiveReader::ArchiveReader(OpenTape& tape, ArchiveKinds kinds, std::size_t skipFirst)
    : tape_(tape), record_(tape.recordSize()), skipFirst_(skipFirst) {
  archive_ = archive_read_new();
  if (archive_ == nullptr) fail(ExitCode::internal, "out of memory");
  switch (kinds) {
    case ArchiveKinds::any:
      archive_read_support_filter_all(archive_);
      archive_read_support_format_all(archive_);
      break;
    case ArchiveKinds::tar:
      archive_read_support_format_tar(archive_);
      break;
    case ArchiveKinds::cpio:
      archive_read_support_format_cpio(archive_);
      break;
  }
  archive_read_set_callback_data(archive_, this);
  archive_read_set_read_callback(archive_, onRead);
  archive_read_set_skip_callback(archive_, onSkip);
  if (archive_read_open1(archive_) != ARCHIVE_OK) {
    // The destructor does not run for a constructor that throws: free the reader here.
    try {
      raiseFromArchive("opening");
    } catch (...) {
      archive_read_free(archive_);
      archive_ = nullptr;
      throw;
    }
  }
}

ArchiveReader::~ArchiveReader() {
  archive_read_free(archive_);
}

long long ArchiveReader::readCallback(archive* a, void* self, const void** buffer) {
  auto& reader = *static_cast<ArchiveReader*>(self);
  for (;;) {
    const ssize_t got = reader.tape_.readRecord(reader.record_.data());
    if (got < 0) {
      reader.readErrno_ = errno;
      archive_set_error(a, errno, "%s", reader.tape_.readFailure().c_str());
      return -1;
    }
    std::size_t start = 0;
    if (reader.skipFirst_ > 0) {
      start = std::min(reader.skipFirst_, static_cast<std::size_t>(got));
      reader.skipFirst_ -= start;
      if (got > 0 && start == static_cast<std::size_t>(got)) continue;
    }
    *buffer = reader.record_.data() + start;
    return got - static_cast<ssize_t>(start);
  }
}

long long ArchiveReader::skipCallback(archive*, void* self, long long request) {
  auto& reader = *static_cast<ArchiveReader*>(self);
  if (request <= 0 || reader.skipFirst_ > 0) return 0;
  return static_cast<long long>(reader.tape_.skipBytes(static_cast<std::uint64_t>(request)));
}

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

std::optional<ArchiveEntry> ArchiveReader::nextEntry() {
  archive_entry* entry = nullptr;
  const int status = archive_read_next_header(archive_, &entry);
  if (status == ARCHIVE_EOF) return std::nullopt;
  // ARCHIVE_RETRY (a damaged header) ranks above ARCHIVE_WARN but is a failure all the same.
  if (status != ARCHIVE_OK && status != ARCHIVE_WARN) raiseFromArchive("reading a header");
  ArchiveEntry result;
  const char* path = archive_entry_pathname(entry);
  result.path = path ? path : "";
  if (archive_entry_size_is_set(entry)) {
    result.size = static_cast<std::uint64_t>(archive_entry_size(entry));
  }
  result.mtime = archive_entry_mtime(entry);
  if (const char* target = archive_entry_hardlink(entry)) result.hardlinkTarget = target;
  // A tar hard link may come without a file type of its own; it names a regular file.
  const auto type = archive_entry_filetype(entry);
  result.isRegularFile =
      type == AE_IFREG || (result.hardlinkTarget && type != AE_IFDIR && type != AE_IFLNK);
  result.headerOffset = static_cast<std::uint64_t>(archive_read_header_position(archive_));
  result.dataOffset = static_cast<std::uint64_t>(archive_filter_bytes(archive_, 0));
  return result;
}

std::size_t ArchiveReader::readData(char* buffer, std::size_t capacity) {
  const la_ssize_t got = archive_read_data(archive_, buffer, capacity);
  if (got < 0) raiseFromArchive("reading member data");
  return static_cast<std::size_t>(got);
}

bool ArchiveReader::isCompressed() const {
  const int filters = archive_filter_count(archive_);
  for (int i = 0; i < filters; ++i) {
    if (archive_filter_code(archive_, i) != ARCHIVE_FILTER_NONE) return true;
  }
  return false;
}

int ArchiveReader::formatFamily() const {
  return archive_format(archive_) & ARCHIVE_FORMAT_BASE_MASK;
}

}  // namespace quorvine::tape
