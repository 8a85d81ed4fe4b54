/*
 * Makes a run wait for its turn by taking a ticket in the TapeQueue and blocking in the
 * constructor until no live ticket stands before it. The queue member keeps the ticket for as long
 * as the lock lives, and a failure during the wait gives it back.
 */
#include "tools/tape/TapeLock.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>

#include "tools/tape/ProgressReport.h"
#include "tools/tape/SysopMessages.h"
#include "tools/tape/TapeCommand.h"
#include "tools/tape/TapeError.h"

namespace quorvine::tape {

namespace {

using Clock = std::chrono::steady_clock;

std::string runsBefore(unsigned ahead) {
  return std::to_string(ahead) + (ahead == 1 ? " run" : " runs") + " before this one";
}

}  // namespace

TapeLock::TapeLock(const TapeSettings& settings) {
  // A test's own medium, and a local tape that cannot even be examined, need no turn: the
  // first is no shared drive, the second fails at its open.
  if (settings.openMedium) return;
  const auto key = tapeQueueKey(settings.archivePath, settings.forceLocal);
  if (!key) return;
  // Read before the ticket is taken, so that the time this takes counts towards TAPE_WAIT.
  const Clock::time_point start = Clock::now();
  queue_.emplace(tapeQueueDirectory(), *key);
  unsigned ahead = queue_->ahead();
  if (ahead == 0) return;

  const std::string& tape = settings.archivePath;
  tellSysop("waiting for " + tape + ": " + runsBefore(ahead));
  ProgressReport& report = progressReport();
  report.waiting(ahead);
  const Clock::time_point deadline = start + std::chrono::seconds(settings.waitSeconds);
  while (ahead > 0) {
    // Rounded up: 0.3 ms left becomes 1, not 0, which would end the wait early.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      fail(ExitCode::busy, "tape busy: " + tape + " still had " + runsBefore(ahead) + " after " +
                               std::to_string(settings.waitSeconds) + " s (TAPE_WAIT)");
    }
    const auto due = report.millisUntilDue();
    auto timeout = std::min<std::int64_t>(left.count(), due ? *due : left.count());
    if (queue_->changes() < 0)
      timeout = std::min<std::int64_t>(timeout, TapeQueue::kUnwatchedLookMillis);
    // Without a watch the descriptor is -1, which poll ignores: the call just sleeps, 500 ms at
    // most.
    pollfd change{queue_->changes(), POLLIN, 0};
    if (poll(&change, 1, static_cast<int>(timeout)) < 0 && errno != EINTR) {
      fail(ExitCode::archiveUnreadable, withErrno("cannot wait for " + tape, errno));
    }
    report.flushDue();
    // Emptied before the count: a ticket that goes after this leaves an event that ends the next
    // poll at once.
    queue_->drainChanges();
    const unsigned now = queue_->ahead();
    if (now != ahead) report.waiting(now);
    ahead = now;
  }
  waited_ = Clock::now() - start;
}

}  // namespace quorvine::tape
