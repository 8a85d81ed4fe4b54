#include "tools/dsz/Transfer.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/TelnetCodec.h"
#include "tools/dsz/CallerLine.h"
#include "tools/dsz/DszError.h"
#include "tools/dsz/LineRelay.h"
#include "tools/dsz/LineSettings.h"
#include "tools/dsz/Messages.h"
#include "tools/dsz/SenderProcess.h"
#include "tools/dsz/SenderReport.h"

namespace quorvine::dsz {

namespace {

using Clock = std::chrono::steady_clock;  // CLOCK_MONOTONIC

constexpr std::chrono::milliseconds kCarrierInterval{250};
constexpr std::chrono::seconds kTermGrace{5};
// Long enough for the last bytes at the slowest speed, short enough if CTS never comes back.
constexpr std::chrono::seconds kDrainLimit{10};
constexpr std::chrono::seconds kAbortLimit{2};
constexpr std::chrono::seconds kMessagesLimit{1};

// lrzsz's own abort, for a receiver still waiting when the sender is stopped here: ten CANs
// (more than any of the protocols needs), then ten backspaces that wipe them off a terminal.
const std::string kAbort = std::string(10, '\x18') + std::string(10, '\b');

sigset_t terminationSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int number : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) sigaddset(&set, number);
  return set;
}

// The blocked termination signals as a descriptor to wait on.
class SignalWatch {
 public:
  SignalWatch() {
    const sigset_t set = terminationSignals();
    fd_ = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    if (fd_ < 0) throw DszError(withErrno("cannot watch for signals", errno));
  }
  ~SignalWatch() { ::close(fd_); }
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;

  int fd() const { return fd_; }
  // The signal that has arrived, or 0.
  int take() const {
    signalfd_siginfo info{};
    if (::read(fd_, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) return 0;
    return static_cast<int>(info.ssi_signo);
  }

 private:
  int fd_ = -1;
};

int millisUntil(Clock::time_point until) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
  return left.count() <= 0 ? 0 : static_cast<int>(std::min<long long>(left.count(), 60'000));
}

// Relays until the sender has ended or `until` has passed.
void relayUntilEnded(SenderProcess& sender, LineRelay& relay, Clock::time_point until) {
  while (!sender.poll() && Clock::now() < until) {
    pollfd slots[1 + LineRelay::kWaits];
    slots[0] = {sender.endedFd(), POLLIN, 0};
    relay.addWaits(slots + 1);
    if (::poll(slots, 1 + LineRelay::kWaits, millisUntil(until)) < 0) {
      if (errno == EINTR) continue;
      throw DszError(withErrno("cannot wait for the sender", errno));
    }
    relay.handle(slots + 1);
    if (relay.cancelled() || relay.hungUp()) relay.dropQueued();
  }
}

// SIGTERM, a little time to go, then SIGKILL; and the caller's receiver told to stop waiting.
void stopSender(SenderProcess& sender, LineRelay& relay) {
  sender.signal(SIGTERM);
  relayUntilEnded(sender, relay, Clock::now() + kTermGrace);
  sender.kill();
  relay.sendLast(kAbort, Clock::now() + kAbortLimit);
}

int cancelRunFor(Protocol protocol) {
  return protocol == Protocol::zmodem ? CancelWatch::kZmodemRun : CancelWatch::kXmodemRun;
}

std::optional<speed_t> senderSpeed(std::uint64_t callerBitsPerSecond) {
  if (callerBitsPerSecond == 0) return std::nullopt;
  return speedCodeAtMost(callerBitsPerSecond);
}

}  // namespace

void blockTerminationSignals() {
  const sigset_t set = terminationSignals();
  ::sigprocmask(SIG_BLOCK, &set, nullptr);
  ::signal(SIGPIPE, SIG_IGN);  // a line or sender gone shows as EPIPE
  // The line may be the door's controlling terminal with the door's group in the background;
  // setting it up, reading it and putting it back must not stop this program (a read fails
  // instead, and the transfer ends).
  ::signal(SIGTTOU, SIG_IGN);
  ::signal(SIGTTIN, SIG_IGN);
}

TransferResult runTransfer(CallerLine& line, const TransferPlan& plan, Messages& messages) {
  const SignalWatch signals;
  SenderReport report([&messages](std::string_view text) { messages.pass(text); });
  LineRelay relay(line,
                  {cancelRunFor(plan.protocol), plan.protocol == Protocol::zmodem,
                   senderSpeed(plan.callerBitsPerSecond)},
                  report);
  if (!relay.note().empty()) messages.say(relay.note());
  if (line.telnet()) relay.sendFirst(telnet::binaryModeRequest());
  SenderProcess sender({plan.program, plan.arguments, relay.senderInput(), relay.senderOutput(),
                        relay.senderErrors()});
  relay.releaseSenderEnds();

  const Clock::time_point deadline = Clock::now() + plan.timeLimit;
  Clock::time_point nextCarrierCheck = Clock::now() + kCarrierInterval;
  // Only a carrier that was there and went away ends the run: a line without DCD wiring
  // reads as "off" from the start and must still be usable.
  bool carrierSeen = plan.watchCarrier && line.carrier().value_or(false);
  TransferResult result;
  for (;;) {
    pollfd slots[2 + LineRelay::kWaits];
    slots[0] = {signals.fd(), POLLIN, 0};
    slots[1] = {sender.endedFd(), POLLIN, 0};
    relay.addWaits(slots + 2);
    const Clock::time_point until =
        plan.watchCarrier ? std::min(deadline, nextCarrierCheck) : deadline;
    if (::poll(slots, 2 + LineRelay::kWaits, millisUntil(until)) < 0) {
      if (errno == EINTR) continue;
      throw DszError(withErrno("cannot wait for the sender", errno));
    }
    if (slots[0].revents != 0) {
      if (const int number = signals.take()) {
        messages.say("ended by signal " + std::to_string(number) + ", stopping the sender");
        stopSender(sender, relay);
        result = {TransferEnd::signalled, 0, false, number};
        break;
      }
    }
    relay.handle(slots + 2);
    if (relay.cancelled() || relay.hungUp()) {
      // Whatever still waits for the caller would only hold the line: it goes, at once.
      relay.dropQueued();
      sender.kill();
      messages.say(relay.cancelled() ? "the caller cancelled the transfer"
                                     : "the caller's line has hung up, stopping the sender");
      result.end = relay.cancelled() ? TransferEnd::cancelled : TransferEnd::carrierLost;
      break;
    }
    if (slots[1].revents != 0) {
      if (const auto status = sender.poll()) {
        relay.drain(Clock::now() + kDrainLimit);
        result.senderStatus = *status;
        result.skipped = report.skipped();
        if (result.skipped) messages.say("the caller's receiver skipped the file");
        break;
      }
    }
    const Clock::time_point now = Clock::now();
    if (now >= deadline) {
      messages.say("time limit of " + std::to_string(plan.timeLimit.count()) +
                   " s reached, stopping the sender");
      stopSender(sender, relay);
      result.end = TransferEnd::timedOut;
      break;
    }
    if (plan.watchCarrier && now >= nextCarrierCheck) {
      nextCarrierCheck = now + kCarrierInterval;
      const std::optional<bool> dcd = line.carrier();
      if (dcd && *dcd) carrierSeen = true;
      if (dcd && !*dcd && carrierSeen) {
        messages.say("carrier lost, stopping the sender");
        relay.dropQueued();
        sender.kill();
        result.end = TransferEnd::carrierLost;
        break;
      }
    }
  }
  relay.finishMessages(Clock::now() + kMessagesLimit);
  return result;
}

int exitStatusFor(const TransferResult& result) {
  switch (result.end) {
    case TransferEnd::senderEnded: {
      const int status = exitStatusOf(result.senderStatus);
      if (status != 0) return status;
      return result.skipped ? kExitSkipped : 0;
    }
    case TransferEnd::timedOut:
      return kExitTimedOut;
    case TransferEnd::carrierLost:
      return kExitCarrierLost;
    case TransferEnd::cancelled:
      return kExitCancelled;
    case TransferEnd::signalled:
      return 128 + result.signal;
  }
  return 1;
}

}  // namespace quorvine::dsz
