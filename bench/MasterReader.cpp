/*
 * Waits for given text on one descriptor and reports when it arrived, while reading and dropping
 * what comes on the others. Bytes from the watched one gather in received_ across calls: a match
 * removes everything up to its end, and the rest stays for the next wait.
 */
#include "bench/MasterReader.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "tests/e2e/Harness.h"

namespace bench {

MasterReader::MasterReader(int watched, std::vector<int> drained)
    : watched_(watched), drained_(std::move(drained)) {}

void MasterReader::readAvailable(int fd, bool keep) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return;  // EAGAIN: the masters are non-blocking
    if (keep) received_.append(buffer, static_cast<size_t>(n));
  }
}

Clock::time_point MasterReader::waitFor(std::string_view expected, double deadlineSeconds) {
  const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::duration<double>(deadlineSeconds));
  std::vector<pollfd> fds{{watched_, POLLIN, 0}};
  for (int fd : drained_) fds.push_back({fd, POLLIN, 0});
  for (;;) {
    const auto at = received_.find(expected);
    if (at != std::string::npos) {
      received_.erase(0, at + expected.size());
      // The text was already held from an earlier read, so this is the time of the call, not of
      // its arrival.
      return Clock::now();
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
    if (left <= 0) {
      throw std::runtime_error("did not arrive in time: " + e2e::escapeBytes(expected) +
                               "\n  got: " + e2e::escapeBytes(received_));
    }
    if (poll(fds.data(), fds.size(), static_cast<int>(left)) < 0 && errno != EINTR)
      throw std::runtime_error("poll failed");
    for (size_t i = 1; i < fds.size(); ++i)
      if (fds[i].revents) readAvailable(fds[i].fd, false);
    if (fds[0].revents & POLLIN) {
      // Taken before reading and searching, so that their cost stays out of the measured time.
      const auto arrival = Clock::now();
      const size_t before = received_.size();
      readAvailable(watched_, true);
      // Starts just far enough back to catch text split between reads: with 10 bytes held before
      // and 4 expected, the search begins at index 7.
      const auto at =
          received_.find(expected, before >= expected.size() ? before - expected.size() + 1 : 0);
      if (at != std::string::npos) {
        received_.erase(0, at + expected.size());
        return arrival;
      }
    } else if (fds[0].revents & (POLLHUP | POLLERR)) {
      pause(0.001);  // the other side is between opens; do not spin on the hang-up
    }
  }
}

void MasterReader::send(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(watched_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
    } else if (errno == EAGAIN) {
      // The terminal's buffer is full; wait up to 100 ms for room, then try the remaining bytes
      // again.
      pollfd out{watched_, POLLOUT, 0};
      poll(&out, 1, 100);
    } else if (errno != EINTR) {
      throw std::runtime_error("cannot write to the master");
    }
  }
}

}  // namespace bench
