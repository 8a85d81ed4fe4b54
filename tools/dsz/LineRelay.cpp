#include "tools/dsz/LineRelay.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "tools/dsz/CallerLine.h"
#include "tools/dsz/DszError.h"
#include "tools/dsz/PollWait.h"

namespace quorvine::dsz {

namespace {

// One read from the sender's output: more than a pipe on a fast line holds at once is never
// ready, so this bounds the calls per byte, not the latency.
constexpr std::size_t kChunk = 256 * 1024;
// What may wait on its way to the sender before the line is read again.
constexpr std::size_t kMaxToSender = 64 * 1024;
// The sender's output pipe on a pseudo-terminal or socket, which empties as fast as it fills.
constexpr std::size_t kFastLinePipe = 1024 * 1024;
// On a serial line: about this many seconds of the line's time, at least one page.
constexpr std::size_t kSlowLinePipeSeconds = 1;
constexpr std::size_t kSmallestPipe = 4096;
constexpr std::chrono::milliseconds kLineQueueInterval{10};

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

void setNonBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    throw DszError(withErrno("cannot set up the sender's pipes", errno));
  }
}

}  // namespace

std::size_t senderPipeBytes(bool slowSerial, std::uint64_t bitsPerSecond) {
  if (!slowSerial) return kFastLinePipe;
  const std::size_t perSecond = static_cast<std::size_t>(bitsPerSecond / 10);
  return std::clamp(perSecond * kSlowLinePipeSeconds, kSmallestPipe, kFastLinePipe);
}

LineRelay::LineRelay(CallerLine& line, const Options& options, SenderReport& report)
    : line_(line), report_(report), cancel_(options.cancelRun), buffer_(kChunk) {
  if (!options.binaryState.empty()) options_.takeBinaryState(options.binaryState);
  try {
    makeSenderInput(options);
    fromSenderWrite_ = line.openForSender();
    if (fromSenderWrite_ < 0)
      makeOutputPipe(senderPipeBytes(line.slowSerial(), line.bitsPerSecond()));
    makeErrorPipe();
  } catch (...) {
    for (int* fd : {&senderMaster_, &senderTerminal_, &fromSenderRead_, &fromSenderWrite_,
                    &errorsRead_, &errorsWrite_}) {
      closeFd(*fd);
    }
    throw;
  }
}

LineRelay::~LineRelay() {
  for (int* fd : {&senderMaster_, &senderTerminal_, &fromSenderRead_, &fromSenderWrite_,
                  &errorsRead_, &errorsWrite_}) {
    closeFd(*fd);
  }
}

void LineRelay::makeSenderInput(const Options& options) {
  if (options.senderReadsTerminal) {
    try {
      makeSenderTerminal(options);
      return;
    } catch (const DszError& error) {
      closeFd(senderMaster_);
      closeFd(senderTerminal_);
      note_ = std::string(error.what()) +
              "; the sender reads a pipe instead, and waits for the receiver every 8 KiB";
    }
  }
  int input[2];
  if (::pipe2(input, O_CLOEXEC) != 0) throw DszError(withErrno("cannot make a pipe", errno));
  senderTerminal_ = input[0];
  senderMaster_ = input[1];
  setNonBlocking(senderMaster_);
}

void LineRelay::makeSenderTerminal(const Options& options) {
  senderMaster_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (senderMaster_ < 0 || ::grantpt(senderMaster_) != 0 || ::unlockpt(senderMaster_) != 0) {
    throw DszError(withErrno("cannot make the sender's terminal", errno));
  }
  char name[128];
  if (::ptsname_r(senderMaster_, name, sizeof name) != 0) {
    throw DszError(withErrno("cannot make the sender's terminal", errno));
  }
  senderTerminal_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (senderTerminal_ < 0) throw DszError(withErrno("cannot open the sender's terminal", errno));
  // Raw until the sender sets its own modes, so that nothing the caller sends is echoed or
  // changed on the way; with the caller's speed, from which the sender picks its block sizes.
  termios raw{};
  if (::tcgetattr(senderTerminal_, &raw) == 0) {
    ::cfmakeraw(&raw);
    if (options.senderSpeed) ::cfsetspeed(&raw, *options.senderSpeed);
    ::tcsetattr(senderTerminal_, TCSANOW, &raw);
  }
  setNonBlocking(senderMaster_);
}

void LineRelay::makeOutputPipe(std::size_t pipeBytes) {
  int output[2];
  if (::pipe2(output, O_CLOEXEC) != 0) throw DszError(withErrno("cannot make a pipe", errno));
  fromSenderRead_ = output[0];
  fromSenderWrite_ = output[1];
  // Beyond the system's limit for pipes the default size stays, which works as well.
  ::fcntl(fromSenderRead_, F_SETPIPE_SZ, static_cast<int>(pipeBytes));
  setNonBlocking(fromSenderRead_);
}

void LineRelay::makeErrorPipe() {
  int errors[2];
  if (::pipe2(errors, O_CLOEXEC) != 0) throw DszError(withErrno("cannot make a pipe", errno));
  errorsRead_ = errors[0];
  errorsWrite_ = errors[1];
  setNonBlocking(errorsRead_);
}

void LineRelay::releaseSenderEnds() {
  closeFd(senderTerminal_);
  closeFd(fromSenderWrite_);
  closeFd(errorsWrite_);
}

void LineRelay::sendFirst(std::string_view bytes) {
  toLine_.insert(sent_, bytes);
}

bool LineRelay::binaryRefused() const {
  return line_.telnet() && !options_.sendsBinary();
}

void LineRelay::askBinary() {
  if (line_.telnet()) sendFirst(options_.askBinary());
}

void LineRelay::addWaits(pollfd* slots) const {
  const bool takeLine = readingLine_ && !hungUp_ && toSender_.size() < kMaxToSender;
  slots[0] = {takeLine ? line_.inputFd() : -1, POLLIN, 0};
  slots[1] = {toSender_.empty() ? -1 : senderMaster_, POLLOUT, 0};
  // One chunk at a time: the pipe, not this program, holds what waits to be sent.
  slots[2] = {lineWaiting() ? -1 : fromSenderRead_, POLLIN, 0};
  slots[3] = {lineWaiting() && !hungUp_ ? line_.outputFd() : -1, POLLOUT, 0};
  slots[4] = {errorsRead_, POLLIN, 0};
}

void LineRelay::handle(const pollfd* slots) {
  if (slots[0].revents != 0) readLine();
  if (cancelled() || hungUp_) return;
  if (slots[1].revents != 0) writeSender();
  if (slots[2].revents != 0) readSender();
  // Straight after the read: the line nearly always takes it at once, and a wait saved is a
  // system call saved per chunk.
  if (slots[3].revents != 0 || (slots[2].revents != 0 && lineWaiting())) writeLine();
  if (slots[4].revents != 0) readErrors();
}

void LineRelay::readLine() {
  std::size_t got = 0;
  switch (line_.read(buffer_.data(), std::min<std::size_t>(buffer_.size(), 16 * 1024), got)) {
    case CallerLine::Io::wouldBlock:
      return;
    case CallerLine::Io::hungUp:
      hungUp_ = true;
      return;
    case CallerLine::Io::done:
      break;
  }
  std::string_view bytes(buffer_.data(), got);
  if (line_.telnet()) {
    decoded_.clear();
    answers_.clear();
    decoder_.decode(bytes, decoded_, options_, answers_);
    bytes = decoded_;
    // The answers go out after what is queued already, ahead of the sender's next output.
    if (!answers_.empty()) {
      toLine_.append(answers_);
      writeLine();
    }
  }
  if (cancel_.take(bytes)) return;
  toSender_.append(bytes);
  writeSender();  // the sender is nearly always waiting for it
}

void LineRelay::writeSender() {
  if (toSender_.empty() || senderMaster_ < 0) return;
  const ssize_t done = ::write(senderMaster_, toSender_.data(), toSender_.size());
  if (done > 0) {
    toSender_.erase(0, static_cast<std::size_t>(done));
  } else if (done < 0 && !wouldBlock(errno)) {
    closeSenderInput();  // the sender no longer reads
  }
}

void LineRelay::readSender() {
  if (fromSenderRead_ < 0) return;
  const ssize_t got = ::read(fromSenderRead_, buffer_.data(), buffer_.size());
  if (got > 0) {
    const std::string_view bytes(buffer_.data(), static_cast<std::size_t>(got));
    toLine_.erase(0, sent_);
    sent_ = 0;
    if (line_.telnet()) {
      telnet::encode(bytes, toLine_, options_.sendsBinary());
    } else {
      toLine_.append(bytes);
    }
  } else if (got == 0 || !wouldBlock(errno)) {
    closeSenderOutput();
  }
}

void LineRelay::writeLine() {
  if (!lineWaiting() || hungUp_) return;
  std::size_t done = 0;
  const auto io = line_.write(std::string_view(toLine_).substr(sent_), done);
  if (io == CallerLine::Io::hungUp) {
    hungUp_ = true;
    return;
  }
  sent_ += done;
  if (!lineWaiting()) {
    toLine_.clear();
    sent_ = 0;
  }
}

void LineRelay::readErrors() {
  if (errorsRead_ < 0) return;
  char text[4096];
  const ssize_t got = ::read(errorsRead_, text, sizeof text);
  if (got > 0) {
    report_.take(std::string_view(text, static_cast<std::size_t>(got)));
  } else if (got == 0 || !wouldBlock(errno)) {
    report_.finish();
    closeFd(errorsRead_);
  }
}

void LineRelay::closeSenderInput() {
  closeFd(senderMaster_);
  toSender_.clear();
  readingLine_ = false;
}

void LineRelay::closeSenderOutput() {
  closeFd(fromSenderRead_);
}

void LineRelay::dropQueued() {
  readingLine_ = false;
  closeSenderInput();
  closeSenderOutput();
  toLine_.clear();
  sent_ = 0;
  if (!hungUp_) line_.discardQueued();
}

void LineRelay::waitOnce(Clock::time_point until) {
  pollfd slots[kWaits];
  addWaits(slots);
  if (::poll(slots, kWaits, millisUntil(until)) < 0) {
    if (errno == EINTR) return;
    throw DszError(withErrno("cannot wait for the line", errno));
  }
  handle(slots);
}

void LineRelay::sendLast(std::string_view bytes, Clock::time_point deadline) {
  if (hungUp_) return;
  toLine_.append(bytes);
  while (lineWaiting() && !hungUp_ && Clock::now() < deadline) waitOnce(deadline);
}

void LineRelay::drain(Clock::time_point deadline) {
  // The caller's bytes from now on are the door's again: they stay in the line's queue.
  readingLine_ = false;
  closeSenderInput();
  while ((fromSenderRead_ >= 0 || lineWaiting()) && !hungUp_ && Clock::now() < deadline) {
    waitOnce(deadline);
  }
  // TIOCOUTQ rather than tcdrain(), which has no time limit.
  while (!hungUp_ && line_.unsent() > 0 && Clock::now() < deadline) {
    ::poll(nullptr, 0, static_cast<int>(kLineQueueInterval.count()));
  }
  finishMessages(deadline);
}

void LineRelay::finishMessages(Clock::time_point deadline) {
  while (errorsRead_ >= 0 && Clock::now() < deadline) {
    pollfd wait{errorsRead_, POLLIN, 0};
    if (::poll(&wait, 1, millisUntil(deadline)) < 0 && errno != EINTR) break;
    if (wait.revents != 0) readErrors();
  }
  if (errorsRead_ >= 0) {
    report_.finish();
    closeFd(errorsRead_);
  }
}

}  // namespace quorvine::dsz
