/*
 * Reads a terminal master on its own thread and discards the bytes, until the destructor writes to
 * a pipe watched by the same poll.
 */
#include "bench/ConsoleDrain.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <stdexcept>

namespace bench {

ConsoleDrain::ConsoleDrain(int master) : master_(master) {
  if (pipe2(stopPipe_, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  reader_ = std::thread([this] {
    char buffer[4096];
    for (;;) {
      pollfd fds[2] = {{master_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents) return;
      if (fds[0].revents & POLLIN) {
        // Needs a non-blocking master: a read that blocked here would keep the thread from seeing
        // the stop pipe.
        while (read(master_, buffer, sizeof buffer) > 0) {
        }
      } else if (fds[0].revents) {
        poll(nullptr, 0, 1);  // the slave is between opens: do not spin on the hang-up
      }
    }
  });
}

ConsoleDrain::~ConsoleDrain() {
  [[maybe_unused]] ssize_t ignored = write(stopPipe_[1], "x", 1);
  // Joined before the pipe is closed, since the thread still polls its read end.
  reader_.join();
  close(stopPipe_[0]);
  close(stopPipe_[1]);
}

}  // namespace bench
