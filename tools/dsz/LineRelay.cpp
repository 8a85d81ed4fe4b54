#include "tools/dsz/LineRelay.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

#include "tools/dsz/DszError.h"

namespace quorvine::dsz {

namespace {

constexpr std::size_t kChunk = 4096;
// What may wait on its way to the sender before the line is read again.
constexpr std::size_t kMaxToSender = 64 * 1024;
// The sender's output pipe is kept small: what sits in it still goes out after a caller's
// cancel, and at 2400 bps the default 64 KiB would take minutes.
constexpr int kSenderPipeBytes = 4096;
constexpr std::chrono::milliseconds kLineQueueInterval{10};

int setNonBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    throw DszError(withErrno("cannot set the line to non-blocking", errno));
  }
  return flags;
}

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

bool wouldBlock(int err) {
  return err == EAGAIN || err == EWOULDBLOCK || err == EINTR;
}

int millisUntil(LineRelay::Clock::time_point until) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - LineRelay::Clock::now());
  return left.count() <= 0 ? 0 : static_cast<int>(left.count());
}

}  // namespace

LineRelay::LineRelay(int lineInput, int lineOutput)
    : lineInput_(lineInput), lineOutput_(lineOutput) {
  int toSender[2];
  int fromSender[2];
  if (pipe2(toSender, O_CLOEXEC) != 0) throw DszError(withErrno("cannot make a pipe", errno));
  if (pipe2(fromSender, O_CLOEXEC) != 0) {
    const int err = errno;
    ::close(toSender[0]);
    ::close(toSender[1]);
    throw DszError(withErrno("cannot make a pipe", err));
  }
  toSenderRead_ = toSender[0];
  toSenderWrite_ = toSender[1];
  fromSenderRead_ = fromSender[0];
  fromSenderWrite_ = fromSender[1];
  fcntl(fromSenderRead_, F_SETPIPE_SZ, kSenderPipeBytes);  // a larger pipe only costs latency
  try {
    setNonBlocking(toSenderWrite_);
    setNonBlocking(fromSenderRead_);
    lineInputFlags_ = setNonBlocking(lineInput_);
    lineOutputFlags_ = lineOutput_ == lineInput_ ? lineInputFlags_ : setNonBlocking(lineOutput_);
  } catch (...) {
    if (lineInputFlags_ >= 0) fcntl(lineInput_, F_SETFL, lineInputFlags_);
    for (int* fd : {&toSenderRead_, &toSenderWrite_, &fromSenderRead_, &fromSenderWrite_}) {
      closeFd(*fd);
    }
    throw;
  }
}

LineRelay::~LineRelay() {
  for (int* fd : {&toSenderRead_, &toSenderWrite_, &fromSenderRead_, &fromSenderWrite_}) {
    closeFd(*fd);
  }
  fcntl(lineInput_, F_SETFL, lineInputFlags_);
  if (lineOutput_ != lineInput_) fcntl(lineOutput_, F_SETFL, lineOutputFlags_);
}

void LineRelay::releaseSenderEnds() {
  closeFd(toSenderRead_);
  closeFd(fromSenderWrite_);
}

void LineRelay::closeSenderInput() {
  closeFd(toSenderWrite_);
  toSender_.clear();
  readingLine_ = false;
}

void LineRelay::closeSenderOutput() {
  closeFd(fromSenderRead_);
}

void LineRelay::readLine() {
  char buffer[kChunk];
  const ssize_t got = ::read(lineInput_, buffer, sizeof buffer);
  if (got > 0) {
    toSender_.append(buffer, static_cast<std::size_t>(got));
  } else if (got == 0 || !wouldBlock(errno)) {
    // The caller's side is gone: the sender sees end of file and gives up by itself.
    closeSenderInput();
  }
}

void LineRelay::writeSender() {
  const ssize_t done = ::write(toSenderWrite_, toSender_.data(), toSender_.size());
  if (done > 0) {
    toSender_.erase(0, static_cast<std::size_t>(done));
  } else if (done < 0 && !wouldBlock(errno)) {
    closeSenderInput();  // the sender no longer reads
  }
}

void LineRelay::readSender() {
  char buffer[kChunk];
  const ssize_t got = ::read(fromSenderRead_, buffer, sizeof buffer);
  if (got > 0) {
    toLine_.append(buffer, static_cast<std::size_t>(got));
  } else if (got == 0 || !wouldBlock(errno)) {
    closeSenderOutput();
  }
}

void LineRelay::writeLine() {
  const ssize_t done = ::write(lineOutput_, toLine_.data(), toLine_.size());
  if (done > 0) {
    toLine_.erase(0, static_cast<std::size_t>(done));
  } else if (done < 0 && !wouldBlock(errno)) {
    // The line is gone: what the sender writes from now on goes nowhere, and it learns so.
    toLine_.clear();
    closeSenderOutput();
  }
}

bool LineRelay::relayOnce(Clock::time_point until, int alsoWatch) {
  for (;;) {
    enum { kWatch, kLineIn, kSenderIn, kSenderOut, kLineOut, kCount };
    pollfd waits[kCount] = {
        {alsoWatch, POLLIN, 0},
        {readingLine_ && toSender_.size() < kMaxToSender ? lineInput_ : -1, POLLIN, 0},
        {toSender_.empty() ? -1 : toSenderWrite_, POLLOUT, 0},
        // One chunk at a time: the line, not this program, holds what waits to be sent.
        {toLine_.empty() ? fromSenderRead_ : -1, POLLIN, 0},
        {toLine_.empty() ? -1 : lineOutput_, POLLOUT, 0},
    };
    if (::poll(waits, kCount, millisUntil(until)) < 0) {
      if (errno == EINTR) continue;
      throw DszError(withErrno("cannot wait for the line", errno));
    }
    if (waits[kLineIn].revents != 0) readLine();
    if (waits[kSenderIn].revents != 0) writeSender();
    if (waits[kSenderOut].revents != 0) readSender();
    if (waits[kLineOut].revents != 0) writeLine();
    return waits[kWatch].revents != 0;
  }
}

bool LineRelay::lineQueueEmpty() const {
  int queued = 0;
  // A device that cannot say (a pipe) holds nothing of its own.
  return ioctl(lineOutput_, TIOCOUTQ, &queued) != 0 || queued <= 0;
}

void LineRelay::drain(Clock::time_point deadline) {
  // The caller's bytes from now on are the door's again: they stay in the line's queue.
  readingLine_ = false;
  closeSenderInput();
  while ((fromSenderRead_ >= 0 || !toLine_.empty()) && Clock::now() < deadline) {
    relayOnce(deadline, -1);
  }
  // TIOCOUTQ rather than tcdrain(), which has no time limit.
  while (!lineQueueEmpty() && Clock::now() < deadline) {
    ::poll(nullptr, 0, static_cast<int>(kLineQueueInterval.count()));
  }
}

}  // namespace quorvine::dsz
