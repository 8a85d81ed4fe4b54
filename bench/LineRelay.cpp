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

// Moves what `from` has into `to`; false once `from` has ended.
bool readInto(int from, std::string& to) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(from, buffer, sizeof buffer);
    if (n > 0) {
      to.append(buffer, static_cast<size_t>(n));
      continue;
    }
    return !(n == 0 || (errno != EAGAIN && errno != EINTR));
  }
}

void writeFrom(int to, std::string& from) {
  size_t done = 0;
  while (done < from.size()) {
    const ssize_t n = write(to, from.data() + done, from.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  from.erase(0, done);
}

}  // namespace

void relayUntil(RelayEnds& ends, e2e::Receiver& receiver, double deadlineSeconds,
                const std::function<bool()>& finished) {
  const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::duration<double>(deadlineSeconds));
  std::string toReceiver = std::move(ends.early), toLine, fresh, dropped;
  ends.early.clear();
  bool lineOpen = true;  // a socket's other end may close; a pseudo-terminal's never does here
  for (;;) {
    std::vector<pollfd> fds = {{receiver.output(), POLLIN, 0}};
    if (lineOpen)
      fds.push_back({ends.line, static_cast<short>(POLLIN | (toLine.empty() ? 0 : POLLOUT)), 0});
    if (!toReceiver.empty() && receiver.input() >= 0) fds.push_back({receiver.input(), POLLOUT, 0});
    if (ends.drained >= 0) fds.push_back({ends.drained, POLLIN, 0});
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
    if (left <= 0) throw std::runtime_error("the transfer did not end in time");
    // At most 20 ms, so that `finished` can also watch the clock and the door's memory.
    if (poll(fds.data(), fds.size(), static_cast<int>(std::min<long long>(left, 20))) < 0 &&
        errno != EINTR)
      throw std::runtime_error("poll failed");
    if (lineOpen) lineOpen = readInto(ends.line, fresh);
    if (!fresh.empty()) {
      std::string data;
      if (ends.framing) {
        ends.framing->fromDoor(fresh, data, toLine);
      } else {
        data.swap(fresh);
      }
      if (ends.onLineData && !data.empty()) ends.onLineData(data);
      toReceiver += data;
      fresh.clear();
    }
    if (ends.drained >= 0) {
      readInto(ends.drained, dropped);
      dropped.clear();
    }
    if (receiver.input() >= 0) writeFrom(receiver.input(), toReceiver);
    const bool receiverRuns = readInto(receiver.output(), fresh);
    toLine += ends.framing && !fresh.empty() ? ends.framing->toDoor(fresh) : fresh;
    fresh.clear();
    if (lineOpen) {
      writeFrom(ends.line, toLine);
    } else {
      toLine.clear();
    }
    if (!receiverRuns || finished()) return;
  }
}

}  // namespace bench
