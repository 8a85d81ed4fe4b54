/*
 * Writes a run's progress as text lines to a pipe named in the environment. waiting() and
 * reading() pass their lines to offer(), which writes at once or keeps the latest in heldBack_. No
 * timer runs here: the caller has to ask millisUntilDue() and call flushDue(), or a held-back line
 * stays unwritten until a newer one replaces it. An fd_ of -1 silences the object, as after done()
 * or once the reader has closed its end.
 */
#include "tools/tape/ProgressReport.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

namespace quorvine::tape {

namespace {

std::uint64_t monotonicMillis() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000 +
         static_cast<std::uint64_t>(now.tv_nsec) / 1000000;
}

// The descriptor the variable names when it is an open pipe or FIFO; -1 otherwise.
int pipeFromEnvironment() {
  const char* value = std::getenv("QUORVINE_PROGRESS_FD");
  if (value == nullptr || *value == '\0') return -1;
  int fd = -1;
  const char* end = value + std::strlen(value);
  const auto [at, error] = std::from_chars(value, end, fd);
  // The whole value must be a number that fits an int: "3x" stops before the end, and too large a
  // number sets the error.
  if (error != std::errc() || at != end || fd < 0) return -1;
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISFIFO(info.st_mode)) return -1;
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return -1;
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  return fd;
}

// A door that has closed its end must not end the restore with SIGPIPE: the signal is held
// off for the write and a pending one taken back.
bool writeWithoutSignal(int fd, const std::string& line) {
  sigset_t pipeSignal;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  sigset_t old;
  sigprocmask(SIG_BLOCK, &pipeSignal, &old);
  ssize_t written;
  do {
    written = ::write(fd, line.data(), line.size());
  } while (written < 0 && errno == EINTR);
  // Other failures, such as a full pipe, lose only this line and still return true, so the report
  // goes on.
  const bool closed = written < 0 && errno == EPIPE;
  if (closed) {
    const timespec none{};
    sigtimedwait(&pipeSignal, nullptr, &none);
  }
  sigprocmask(SIG_SETMASK, &old, nullptr);
  return !closed;
}

}  // namespace

ProgressReport::ProgressReport(int fd, MonotonicMillis now) : fd_(fd), now_(std::move(now)) {}

void ProgressReport::waiting(unsigned ahead) {
  offer("wait " + std::to_string(ahead) + "\n");
}

void ProgressReport::reading(std::uint64_t done, std::optional<std::uint64_t> total) {
  offer("read " + std::to_string(done) + (total ? " " + std::to_string(*total) : "") + "\n");
}

void ProgressReport::done() {
  heldBack_.reset();
  write("done\n");
  fd_ = -1;
}

std::optional<std::uint64_t> ProgressReport::millisUntilDue() const {
  if (!heldBack_ || fd_ < 0) return std::nullopt;
  // lastWritten_ has a value here, since offer() holds a line back only after an earlier write.
  // With that write at 1000 ms, a call at 1100 returns 150.
  const std::uint64_t since = now_() - *lastWritten_;
  return since >= kIntervalMillis ? 0 : kIntervalMillis - since;
}

void ProgressReport::flushDue() {
  if (const auto due = millisUntilDue(); due && *due == 0) {
    const std::string line = *heldBack_;
    heldBack_.reset();
    write(line);
  }
}

void ProgressReport::offer(std::string line) {
  if (fd_ < 0) return;
  if (lastWritten_ && now_() - *lastWritten_ < kIntervalMillis) {
    heldBack_ = std::move(line);
    return;
  }
  heldBack_.reset();
  write(line);
}

void ProgressReport::write(const std::string& line) {
  if (fd_ < 0) return;
  // Set even when the pipe takes nothing, so that offer() does not try a full pipe again before
  // the interval is over.
  lastWritten_ = now_();
  if (!writeWithoutSignal(fd_, line)) fd_ = -1;
}

ProgressReport& progressReport() {
  static ProgressReport report(pipeFromEnvironment(), monotonicMillis);
  return report;
}

}  // namespace quorvine::tape
