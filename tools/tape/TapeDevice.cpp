#include "tools/tape/TapeDevice.h"

#include <sys/ioctl.h>
#include <sys/mtio.h>

#include <cerrno>
#include <climits>

#include "tools/tape/TapeError.h"

namespace quorvine::tape {

namespace {

void tapeOperation(int fd, short operation, int count, const char* what) {
  mtop request{};
  request.mt_op = operation;
  request.mt_count = count;
  if (ioctl(fd, MTIOCTOP, &request) != 0) fail(ExitCode::archiveUnreadable, withErrno(what, errno));
}

}  // namespace

void rewindTape(int fd) {
  tapeOperation(fd, MTREW, 1, "cannot rewind the tape");
}

void spaceRecords(int fd, std::uint64_t count) {
  while (count > 0) {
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

}  // namespace quorvine::tape
