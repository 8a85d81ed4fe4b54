/*
 * Moves and queries a tape drive through ioctls on a descriptor the caller keeps open. Movement
 * requests throw a TapeError carrying errno, except the probe for the end of data, where a refusal
 * is an ordinary answer. Spacing is relative, so the starting position matters.
 */
#include "tools/tape/TapeDevice.h"

#include <sys/ioctl.h>
#include <sys/mtio.h>

#include <cerrno>
#include <climits>

#include "tools/tape/TapeError.h"

namespace quorvine::tape {

namespace {

bool tryTapeOperation(int fd, short operation, int count) {
  mtop request{};
  request.mt_op = operation;
  request.mt_count = count;
  return ioctl(fd, MTIOCTOP, &request) == 0;
}

void tapeOperation(int fd, short operation, int count, const char* what) {
  if (!tryTapeOperation(fd, operation, count))
    fail(ExitCode::archiveUnreadable, withErrno(what, errno));
}

}  // namespace

bool isTapeDrive(int fd) {
  mtget status{};
  return ioctl(fd, MTIOCGET, &status) == 0;
}

void rewindTape(int fd) {
  tapeOperation(fd, MTREW, 1, "cannot rewind the tape");
}

void spaceRecords(int fd, std::uint64_t count) {
  while (count > 0) {
    // The request's count is an int, so a larger one is split: INT_MAX + 5 records go out as
    // INT_MAX, then 5.
    const int step = count > INT_MAX ? INT_MAX : static_cast<int>(count);
    tapeOperation(fd, MTFSR, step, "cannot space forward on the tape");
    count -= static_cast<std::uint64_t>(step);
  }
}

void spaceFiles(int fd, std::uint64_t count) {
  while (count > 0) {
    const int step = count > INT_MAX ? INT_MAX : static_cast<int>(count);
    tapeOperation(fd, MTFSF, step, "cannot space over file marks on the tape");
    count -= static_cast<std::uint64_t>(step);
  }
}

std::optional<std::uint64_t> writtenBlocks(int fd) {
  std::optional<std::uint64_t> blocks;
  mtpos position{};
  if (tryTapeOperation(fd, MTEOM, 1) && ioctl(fd, MTIOCPOS, &position) == 0) {
    blocks = static_cast<std::uint64_t>(position.mt_blkno);
  }
  // Runs even after a failed probe, which may already have moved the tape.
  rewindTape(fd);
  return blocks;
}

}  // namespace quorvine::tape
