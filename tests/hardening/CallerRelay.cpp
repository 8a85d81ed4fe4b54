/*
 * Passes bytes between the door's modem line and a receiver process on pipes, one poll-driven step
 * at a time. run() and receiverStatus() both loop over step(), which adds up the door's output in
 * fromDoor_, so run()'s condition can watch how far the transfer has come.
 */
#include "tests/hardening/CallerRelay.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace hardening {

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

CallerRelay::CallerRelay(e2e::DoorProcess& door, const std::vector<std::string>& receiver,
                         const std::string& workDir, const std::string& errorLog)
    : door_(door), receiver_(std::make_unique<e2e::Receiver>(receiver, workDir, errorLog)) {}

void CallerRelay::step(int waitMillis) {
  std::vector<pollfd> fds;
  if (!lineGone_) fds.push_back({door_.modemPty()->master(), POLLIN, 0});
  if (door_.consolePty()) fds.push_back({door_.consolePty()->master(), POLLIN, 0});
  if (receiver_ && receiver_->output() >= 0) fds.push_back({receiver_->output(), POLLIN, 0});
  // Polled for writing only while bytes are waiting: a pipe with room is writable at once, so poll
  // would return immediately and the loop would spin.
  if (receiver_ && receiver_->input() >= 0 && !toReceiver_.empty())
    fds.push_back({receiver_->input(), POLLOUT, 0});
  poll(fds.data(), fds.size(), waitMillis);

  const std::string fromDoor = door_.rest(e2e::Side::Modem);
  door_.rest(e2e::Side::Console);
  fromDoor_ += fromDoor.size();
  if (!receiver_) return;
  if (receiver_->input() >= 0) toReceiver_ += fromDoor;
  receiver_->feed(toReceiver_);
  const std::string toDoor = receiver_->takeOutput();
  if (!toDoor.empty() && !lineGone_ && !door_.exited()) door_.send(e2e::Side::Modem, toDoor);
}

bool CallerRelay::run(const std::function<bool()>& until, e2e::Seconds deadline) {
  const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(deadline);
  for (;;) {
    if (until()) return true;
    if (door_.exited() || Clock::now() >= end) {
      // A last pass without waiting collects output already there when the door ended or time ran
      // out, before the condition is asked once more.
      step(0);
      return until();
    }
    step(20);
  }
}

void CallerRelay::stopReceiver() {
  receiver_.reset();  // kills its process group and reaps it
  toReceiver_.clear();
}

int CallerRelay::receiverStatus(e2e::Seconds deadline) {
  if (!receiver_) throw std::runtime_error("the receiver was stopped");
  const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(deadline);
  // Its last bytes still go to the line while it ends.
  while (receiver_->output() >= 0 && Clock::now() < end) step(20);
  // The extra second keeps the wait positive when the loop overran: 0.02 s late still leaves 0.98
  // s.
  return receiver_->waitExit(std::chrono::duration_cast<e2e::Seconds>(end - Clock::now()) +
                             e2e::Seconds(1));
}

}  // namespace hardening
