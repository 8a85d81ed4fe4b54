#include "bench/LineRelay.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/Spawn.h"

namespace bench {

namespace {

// Past this much waiting for one side, the other is not read: the relay holds a little, as a
// caller's modem or a terminal program would, and never copies a growing backlog around.
constexpr size_t kMostHeld = 256 * 1024;

// Bytes on their way to one side: taken from the front without moving the rest each time.
class Backlog {
 public:
  bool empty() const { return start_ == bytes_.size(); }
  size_t size() const { return bytes_.size() - start_; }
  void append(std::string_view more) { bytes_.append(more); }
  void clear() { bytes_.clear(), start_ = 0; }
  // Writes what `to` takes now.
  void writeTo(int to) {
    while (!empty()) {
      const ssize_t n = write(to, bytes_.data() + start_, size());
      if (n <= 0) break;
      start_ += static_cast<size_t>(n);
    }
    if (empty()) {
      clear();
    } else if (start_ > bytes_.size() / 2) {
      bytes_.erase(0, start_);
      start_ = 0;
    }
  }

 private:
  std::string bytes_;
  size_t start_ = 0;
};

// Moves what `from` has into `to`, at most kMostHeld; false once `from` has ended.
bool readInto(int from, std::string& to) {
  char buffer[65536];
  while (to.size() < kMostHeld) {
    const ssize_t n = read(from, buffer, sizeof buffer);
    if (n > 0) {
      to.append(buffer, static_cast<size_t>(n));
      continue;
    }
    return !(n == 0 || (errno != EAGAIN && errno != EINTR));
  }
  return true;
}

}  // namespace

void relayUntil(RelayEnds& ends, e2e::Receiver& receiver, double deadlineSeconds,
                const std::function<bool()>& finished) {
  const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::duration<double>(deadlineSeconds));
  Backlog toReceiver, toLine;
  toReceiver.append(ends.early);
  ends.early.clear();
  std::string fresh, dropped;
  bool lineOpen = true;  // a socket's other end may close; a pseudo-terminal's never does here
  bool receiverRuns = true;
  for (;;) {
    const bool takeLine = lineOpen && toReceiver.size() < kMostHeld;
    const bool takeReceiver = toLine.size() < kMostHeld;
    std::vector<pollfd> fds;
    if (takeReceiver) fds.push_back({receiver.output(), POLLIN, 0});
    if (lineOpen && (takeLine || !toLine.empty()))
      fds.push_back({ends.line,
                     static_cast<short>((takeLine ? POLLIN : 0) | (toLine.empty() ? 0 : POLLOUT)),
                     0});
    if (!toReceiver.empty() && receiver.input() >= 0) fds.push_back({receiver.input(), POLLOUT, 0});
    if (ends.drained >= 0) fds.push_back({ends.drained, POLLIN, 0});
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
    if (left <= 0) throw std::runtime_error("the transfer did not end in time");
    // At most 20 ms, so that `finished` can also watch the clock and the door's memory.
    if (poll(fds.data(), fds.size(), static_cast<int>(std::min<long long>(left, 20))) < 0 &&
        errno != EINTR)
      throw std::runtime_error("poll failed");
    if (takeLine) lineOpen = readInto(ends.line, fresh);
    if (!fresh.empty()) {
      std::string data;
      if (ends.framing) {
        std::string reply;
        ends.framing->fromDoor(fresh, data, reply);
        toLine.append(reply);
      } else {
        data.swap(fresh);
      }
      if (ends.onLineData && !data.empty()) ends.onLineData(data);
      toReceiver.append(data);
      fresh.clear();
    }
    if (ends.drained >= 0) {
      readInto(ends.drained, dropped);
      dropped.clear();
    }
    if (receiver.input() >= 0) toReceiver.writeTo(receiver.input());
    if (takeReceiver) receiverRuns = readInto(receiver.output(), fresh);
    if (!fresh.empty()) {
      toLine.append(ends.framing ? ends.framing->toDoor(fresh) : fresh);
      fresh.clear();
    }
    if (lineOpen) {
      toLine.writeTo(ends.line);
    } else {
      toLine.clear();
    }
    if (!receiverRuns || finished()) return;
  }
}

}  // namespace bench
