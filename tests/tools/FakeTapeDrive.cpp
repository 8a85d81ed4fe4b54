/*
 * Plays a tape drive from strings in memory and logs what is asked of it. The medium handed out by
 * open() holds no position of its own: its calls go to the drive, so media opened on one drive
 * share its position and its log. Reads report failure through errno and a result of -1, while
 * failed spacing throws. Operations are logged before they are tried, so failed ones count as
 * well.
 */
#include "tests/tools/FakeTapeDrive.h"

#include <cerrno>
#include <cstring>

#include "tools/tape/TapeError.h"

namespace quorvine::tooltest {

namespace {

using tape::ExitCode;
using tape::fail;

class DriveMedium : public tape::TapeMedium {
 public:
  explicit DriveMedium(FakeTapeDrive& drive) : drive_(drive) {}
  tape::MediumFacts facts() const override { return {true, std::nullopt, 0, 0, {}}; }
  ssize_t read(void* buffer, std::size_t size) override {
    const ssize_t got = drive_.read(buffer, size);
    // Kept at once, since later library calls may change errno before readFailure() is asked.
    if (got < 0) err_ = errno;
    return got;
  }
  std::string readFailure() const override { return std::strerror(err_); }
  void seek(std::uint64_t) override { fail(ExitCode::internal, "seek on a tape drive"); }
  void rewind() override { drive_.rewind(); }
  void spaceFileMarks(std::uint64_t count) override { drive_.spaceFileMarks(count); }
  void spaceRecords(std::uint64_t count) override { drive_.spaceRecords(count); }

 private:
  FakeTapeDrive& drive_;
  int err_ = 0;
};

}  // namespace

FakeTapeDrive::FakeTapeDrive(const std::vector<std::string>& tapeFiles, std::size_t recordSize) {
  for (const std::string& bytes : tapeFiles) {
    std::vector<std::string> records;
    // 25000 bytes at 10240 give records of 10240, 10240 and 4520. An empty string gives a tape
    // file with no records, whose first read meets the mark. recordSize must be above zero for the
    // loop to advance.
    for (std::size_t at = 0; at < bytes.size(); at += recordSize) {
      records.push_back(bytes.substr(at, recordSize));
    }
    files_.push_back(std::move(records));
  }
}

std::unique_ptr<tape::TapeMedium> FakeTapeDrive::open() {
  rewind();
  // Cleared after the rewind, so that the log starts without it.
  operations_.clear();
  return std::make_unique<DriveMedium>(*this);
}

std::size_t FakeTapeDrive::count(DriveOperation::Kind kind) const {
  std::size_t n = 0;
  for (const DriveOperation& op : operations_) n += op.kind == kind ? 1 : 0;
  return n;
}

std::size_t FakeTapeDrive::recordsReadFrom(std::size_t tapeFile) const {
  std::size_t n = 0;
  for (const DriveOperation& op : operations_) {
    n += op.kind == DriveOperation::read && op.tapeFile == tapeFile ? 1 : 0;
  }
  return n;
}

ssize_t FakeTapeDrive::read(void* buffer, std::size_t size) {
  operations_.push_back({DriveOperation::read, 0, file_});
  if (file_ >= files_.size()) {
    errno = EIO;  // blank tape past the end of data
    return -1;
  }
  const std::vector<std::string>& records = files_[file_];
  if (record_ == records.size()) {  // the file mark: reported once, then passed
    ++file_;
    record_ = 0;
    return 0;
  }
  const std::string& record = records[record_];
  // The position stays, so a larger read can still get this record.
  if (record.size() > size) {
    errno = ENOMEM;  // st: the record does not fit the read
    return -1;
  }
  std::memcpy(buffer, record.data(), record.size());
  ++record_;
  return static_cast<ssize_t>(record.size());
}

void FakeTapeDrive::rewind() {
  operations_.push_back({DriveOperation::rewind, 0, 0});
  file_ = 0;
  record_ = 0;
}

void FakeTapeDrive::spaceFileMarks(std::uint64_t count) {
  operations_.push_back({DriveOperation::spaceFileMarks, count, 0});
  for (std::uint64_t i = 0; i < count; ++i) {
    // Spacing onto the end of data succeeds, spacing from it fails: with five tape files, 5 marks
    // from the start pass and 6 throw, leaving the drive at the end.
    if (file_ >= files_.size()) {
      fail(ExitCode::archiveUnreadable, withErrno("cannot space over file marks on the tape", EIO));
    }
    ++file_;
    record_ = 0;
  }
}

void FakeTapeDrive::spaceRecords(std::uint64_t count) {
  operations_.push_back({DriveOperation::spaceRecords, count, 0});
  // Landing exactly on the mark is allowed: from record 1 of 4, a count of 3 succeeds and 4 fails.
  if (file_ >= files_.size() || record_ + count > files_[file_].size()) {
    if (file_ < files_.size()) {
      ++file_;  // stopped by the file mark, and past it
      record_ = 0;
    }
    fail(ExitCode::archiveUnreadable, withErrno("cannot space forward on the tape", EIO));
  }
  record_ += count;
}

}  // namespace quorvine::tooltest
