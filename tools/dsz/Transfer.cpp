#include "tools/dsz/Transfer.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "platform/TelnetCodec.h"
#include "tools/dsz/CallerLine.h"
#include "tools/dsz/DszError.h"
#include "tools/dsz/LineRelay.h"
#include "tools/dsz/LineSettings.h"
#include "tools/dsz/Messages.h"
#include "tools/dsz/OneProcessor.h"
#include "tools/dsz/PollWait.h"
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

namespace {

// One transfer from the sender's start to its end, one wait at a time. Each after...() looks at
// what the wait found and gives the result when it ends the run.
class Run {
 public:
  Run(CallerLine& line, const TransferPlan& plan, Messages& messages)
      : line_(line),
        plan_(plan),
        messages_(messages),
        report_([&messages](std::string_view text) { messages.pass(text); }),
        relay_(line,
               {cancelRunFor(plan.protocol), plan.protocol == Protocol::zmodem,
                senderSpeed(plan.callerBitsPerSecond), binaryStateFromTheDoor()},
               report_),
        deadline_(Clock::now() + plan.timeLimit),
        nextCarrierCheck_(Clock::now() + kCarrierInterval),
        // Only a carrier that was there and went away ends the run: a line without DCD wiring
        // reads as "off" from the start and must still be usable.
        carrierSeen_(plan.watchCarrier && line.carrier().value_or(false)) {
    if (!relay_.note().empty()) messages_.say(relay_.note());
    relay_.askBinary();
    noteRefusedBinary();
    // A block and its answer at a time: on a fast line the hand-overs are what limits the rate.
    // Zmodem streams, and the sender and this program are busy at once.
    if (plan.protocol != Protocol::zmodem && !line.slowSerial()) keepToThisProcessor();
    sender_.emplace(SenderStart{plan.program, plan.arguments, relay_.senderInput(),
                                relay_.senderOutput(), relay_.senderErrors()});
    relay_.releaseSenderEnds();
  }

  TransferResult wait() {
    std::optional<TransferResult> result;
    while (!result) {
      pollfd slots[kSlots];
      slots[0] = {signals_.fd(), POLLIN, 0};
      slots[1] = {sender_->endedFd(), POLLIN, 0};
      relay_.addWaits(slots + 2);
      const Clock::time_point until =
          plan_.watchCarrier ? std::min(deadline_, nextCarrierCheck_) : deadline_;
      if (::poll(slots, kSlots, millisUntil(until)) < 0) {
        if (errno == EINTR) continue;
        throw DszError(withErrno("cannot wait for the sender", errno));
      }
      if (slots[0].revents != 0) result = afterSignal();
      if (!result) {
        relay_.handle(slots + 2);
        noteRefusedBinary();
        result = afterRelay();
      }
      if (!result && slots[1].revents != 0) result = afterSenderEnded();
      if (!result) result = afterClock();
    }
    relay_.finishMessages(Clock::now() + kMessagesLimit);
    return *result;
  }

 private:
  static constexpr std::size_t kSlots = 2 + LineRelay::kWaits;

  // What the door negotiated on the caller's telnet connection, when it says.
  static std::string binaryStateFromTheDoor() {
    const char* value = std::getenv(telnet::kBinaryVariable);
    return value != nullptr ? value : "";
  }

  void noteRefusedBinary() {
    if (toldRefusedBinary_ || !relay_.binaryRefused()) return;
    toldRefusedBinary_ = true;
    messages_.say("the caller refused binary mode (DONT BINARY); CR is sent as CR NUL");
  }

  std::optional<TransferResult> afterSignal() {
    const int number = signals_.take();
    if (number == 0) return std::nullopt;
    messages_.say("ended by signal " + std::to_string(number) + ", stopping the sender");
    stopSender(*sender_, relay_);
    return TransferResult{TransferEnd::signalled, 0, false, number};
  }

  std::optional<TransferResult> afterRelay() {
    if (relay_.cancelled()) {
      messages_.say("the caller cancelled the transfer");
      return endAtOnce(TransferEnd::cancelled);
    }
    if (relay_.hungUp()) {
      messages_.say("the caller's line has hung up, stopping the sender");
      return endAtOnce(TransferEnd::carrierLost);
    }
    return std::nullopt;
  }

  std::optional<TransferResult> afterSenderEnded() {
    const auto status = sender_->poll();
    if (!status) return std::nullopt;
    relay_.drain(Clock::now() + kDrainLimit);
    TransferResult result{TransferEnd::senderEnded, *status, report_.skipped(), 0};
    if (result.skipped) messages_.say("the caller's receiver skipped the file");
    return result;
  }

  std::optional<TransferResult> afterClock() {
    const Clock::time_point now = Clock::now();
    if (now >= deadline_) {
      messages_.say("time limit of " + std::to_string(plan_.timeLimit.count()) +
                    " s reached, stopping the sender");
      stopSender(*sender_, relay_);
      return TransferResult{TransferEnd::timedOut, 0, false, 0};
    }
    if (!plan_.watchCarrier || now < nextCarrierCheck_) return std::nullopt;
    nextCarrierCheck_ = now + kCarrierInterval;
    const std::optional<bool> dcd = line_.carrier();
    if (dcd && *dcd) carrierSeen_ = true;
    if (!dcd || *dcd || !carrierSeen_) return std::nullopt;
    messages_.say("carrier lost, stopping the sender");
    return endAtOnce(TransferEnd::carrierLost);
  }

  // Whatever still waits for the caller would only hold the line: it goes, and so does the
  // sender, at once.
  // The sender goes first, so that nothing it writes on the line itself follows the drop.
  TransferResult endAtOnce(TransferEnd end) {
    sender_->kill();
    relay_.dropQueued();
    return {end, 0, false, 0};
  }

  CallerLine& line_;
  const TransferPlan& plan_;
  Messages& messages_;
  const SignalWatch signals_;
  SenderReport report_;
  LineRelay relay_;
  std::optional<SenderProcess> sender_;
  const Clock::time_point deadline_;
  Clock::time_point nextCarrierCheck_;
  bool carrierSeen_;
  bool toldRefusedBinary_ = false;
};

}  // namespace

TransferResult runTransfer(CallerLine& line, const TransferPlan& plan, Messages& messages) {
  Run run(line, plan, messages);
  return run.wait();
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
