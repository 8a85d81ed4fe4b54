#pragma once
// A tape drive in memory, behind the same interface as a real one: tape files of records, each
// ended by a file mark, and the end of the written data after the last. It moves as the Linux
// st driver does (a read at a file mark returns 0 and passes the mark; MTFSR into a file mark
// fails past it; reading or spacing beyond the end of data fails with EIO) and counts every
// operation it is asked for.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tools/tape/TapeMedium.h"

namespace quorvine::tooltest {

struct DriveOperation {
  enum Kind { rewind, spaceFileMarks, spaceRecords, read } kind;
  std::uint64_t count = 0;   // file marks or records spaced over
  std::size_t tapeFile = 0;  // read: the tape file (from 0) the record came from
  bool operator==(const DriveOperation&) const = default;
};

class FakeTapeDrive {
 public:
  // Each tape file's bytes, cut into records of `recordSize` (the last one may be shorter).
  FakeTapeDrive(const std::vector<std::string>& tapeFiles, std::size_t recordSize);

  // A medium for OpenTape that works this drive; the drive outlives it.
  std::unique_ptr<tape::TapeMedium> open();

  const std::vector<DriveOperation>& operations() const { return operations_; }
  void forgetOperations() { operations_.clear(); }
  // Counts of one kind, and the records read from one tape file.
  std::size_t count(DriveOperation::Kind kind) const;
  std::size_t recordsReadFrom(std::size_t tapeFile) const;

  // The drive's side of the medium.
  ssize_t read(void* buffer, std::size_t size);
  void rewind();
  void spaceFileMarks(std::uint64_t count);
  void spaceRecords(std::uint64_t count);

 private:
  std::vector<std::vector<std::string>> files_;
  std::size_t file_ = 0;    // files_.size(): at the end of data
  std::size_t record_ = 0;  // in file_; files_[file_].size(): at its file mark
  std::vector<DriveOperation> operations_;
};

}  // namespace quorvine::tooltest
