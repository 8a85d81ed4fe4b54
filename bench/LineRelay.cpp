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
  while (!from.empty()) {
    const ssize_t n = write(to, from.data(), from.size());
    if (n <= 0) return;
    from.erase(0, static_cast<size_t>(n));
  }
}

}  // namespace

void relayUntil(int master, int drained, e2e::Receiver& receiver, double deadlineSeconds,
                const std::function<bool()>& finished) {
  const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::duration<double>(deadlineSeconds));
  std::string toReceiver, toMaster, dropped;
  for (;;) {
    std::vector<pollfd> fds = {
        {master, static_cast<short>(POLLIN | (toMaster.empty() ? 0 : POLLOUT)), 0},
        {receiver.output(), POLLIN, 0}};
    if (!toReceiver.empty() && receiver.input() >= 0) fds.push_back({receiver.input(), POLLOUT, 0});
    if (drained >= 0) fds.push_back({drained, POLLIN, 0});
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
    if (left <= 0) throw std::runtime_error("the transfer did not end in time");
    if (poll(fds.data(), fds.size(), static_cast<int>(left)) < 0 && errno != EINTR)
      throw std::runtime_error("poll failed");
    readInto(master, toReceiver);
    if (drained >= 0) {
      readInto(drained, dropped);
      dropped.clear();
    }
    if (receiver.input() >= 0) writeFrom(receiver.input(), toReceiver);
    const bool receiverRuns = readInto(receiver.output(), toMaster);
    writeFrom(master, toMaster);
    if (!receiverRuns || finished()) return;
  }
}

}  // namespace bench
