#include "PosixWaiter.h"

#include <poll.h>
#include <time.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "DoorWaits.h"
#include "ErrnoText.h"
#include "include/ErrorNumbers.h"
#include "platform/SerialDevice.h"

namespace quorvine {

namespace {

void watch(pollfd* fds, nfds_t& count, int fd, short events) {
  if (fd < 0) return;
  fds[count++] = pollfd{fd, events, 0};
}

// ppoll counts in nanoseconds, so the remaining time is passed whole: nothing is rounded down,
// and the wait never ends before the deadline only to be waited again at once.
timespec remainingUntil(Instant deadline, Instant now) {
  const auto left = deadline > now ? deadline - now : Instant::zero();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
  return timespec{static_cast<time_t>(seconds.count()),
                  static_cast<long>((left - seconds).count())};
}

}  // namespace

PosixWaiter::PosixWaiter(Console& console, const Clock& clock, PosixSignals& signals)
    : console_(console), clock_(clock), signals_(signals) {
  doorWaits::waiterArrived();
}

PosixWaiter::~PosixWaiter() {
  doorWaits::waiterLeft();
}

void PosixWaiter::wait(const WaitFor& what, std::optional<Instant> deadline) {
  // The step's text reaches the sysop's terminal in one write before the door blocks.
  console_.flushOutput();
  pollfd fds[4];
  nfds_t count = 0;
  watch(fds, count, signals_.wakeHandle(), POLLIN);
  if (what.consoleInput) watch(fds, count, console_.pollHandle(), POLLIN);
  if (what.serialInput) watch(fds, count, what.serialInput->pollHandle(), POLLIN);
  if (what.serialOutput) watch(fds, count, what.serialOutput->outputPollHandle(), POLLOUT);

  if (count == 1 && !deadline && signals_.terminationRequested()) {
    doorWaits::waitEnded(nullptr, 0);
    return;
  }

  timespec timeout{};
  if (deadline) timeout = remainingUntil(*deadline, clock_.now());
  const int ready = ::ppoll(fds, count, deadline ? &timeout : nullptr, nullptr);
  if (ready < 0 && errno != EINTR) {
    const int failure = errno;
    raiseError(failure == ENOMEM ? err::OutOfMemory : err::DeviceIoError,
               "ppoll: " + errnoText(failure));
  }
  if (ready < 0 || (fds[0].revents & POLLIN)) signals_.drainWakeups();
  // The inputs ppoll looked at and found without anything (no data, no hang-up).
  int quiet[4];
  int quietCount = 0;
  for (nfds_t i = 0; ready >= 0 && i < count; ++i) {
    const bool input = fds[i].events == POLLIN && fds[i].fd != signals_.wakeHandle();
    if (input && fds[i].revents == 0) quiet[quietCount++] = fds[i].fd;
  }
  doorWaits::waitEnded(quiet, quietCount);
}

}  // namespace quorvine
