#include "tests/hardening/SoakCall.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>

#include "tests/hardening/CallerRelay.h"
#include "tests/hardening/ProcessTree.h"
#include "tests/hardening/SoakChecks.h"
#include "tools/tape/TapeQueue.h"

namespace hardening {

namespace {

using Clock = std::chrono::steady_clock;
using e2e::LineMode;

// Far more than any call needs, sanitized and under load; a door still running then hangs.
constexpr Seconds kStepWithin{30};
constexpr Seconds kRestoreWithin{60};
constexpr Seconds kEndWithin{60};
const std::string kTransferPrompt = "> to abort...";
const std::string kNoticeEnd = "THE NIGHT OWL BBS ...\r";
const std::string kCallerCancel(5, '\x18');

void pauseMicros(int micros) {
  if (micros > 0) usleep(static_cast<useconds_t>(micros));
}

std::vector<std::string> receiverFor(const CallPlan& plan) {
  if (plan.protocol == "x") return {"rx", plan.member};
  if (plan.protocol == "y") return {"rb"};
  return {"rz"};
}

// Holds the archive as a run of `tape` does, with a ticket in its queue, so that a restore
// started meanwhile waits for it.
class ArchiveHold {
 public:
  explicit ArchiveHold(const std::string& tapePath) {
    const auto key = quorvine::tape::tapeQueueKey(tapePath, false);
    if (!key) throw std::runtime_error("cannot examine " + tapePath);
    queue_.emplace(quorvine::tape::tapeQueueDirectory(), *key);
    // Another node's restore may have the tape for a moment.
    const auto end = Clock::now() + kRestoreWithin;
    while (queue_->ahead() > 0) {
      if (Clock::now() >= end) throw std::runtime_error("cannot have the tape " + tapePath);
      pollfd change{queue_->changes(), POLLIN, 0};
      poll(&change, 1, 100);
      queue_->drainChanges();
    }
  }
  ArchiveHold(const ArchiveHold&) = delete;
  ArchiveHold& operator=(const ArchiveHold&) = delete;
  void release() { queue_.reset(); }

 private:
  std::optional<quorvine::tape::TapeQueue> queue_;
};

// The one process named `name` that the door started, once it runs. What arrives meanwhile is
// consumed: later waits look at the transcript.
pid_t awaitDescendant(e2e::DoorProcess& door, const std::string& name) {
  const auto end = Clock::now() + kRestoreWithin;
  for (;;) {
    std::vector<pid_t> found = descendantsNamed(door.pid(), name);
    if (!found.empty()) return found.front();
    if (door.exited()) throw std::runtime_error("the door ended before " + name + " ran");
    if (Clock::now() >= end) throw std::runtime_error(name + " never ran");
    door.rest(Side::Modem);
    door.rest(Side::Console);
    poll(nullptr, 0, 2);
  }
}

// Which of two texts arrives first on the caller's side after `from` bytes of the call; throws
// when neither comes.
std::string awaitEither(e2e::DoorProcess& door, size_t from, const std::string& one,
                        const std::string& other) {
  const auto end = Clock::now() + kRestoreWithin;
  for (;;) {
    door.rest(Side::Console);
    door.rest(Side::Modem);
    const std::string& seen = door.transcript(Side::Modem);
    const size_t a = seen.find(one, from), b = seen.find(other, from);
    if (a != std::string::npos || b != std::string::npos) return a < b ? one : other;
    if (door.exited()) throw std::runtime_error("the door ended before " + one + " or " + other);
    if (Clock::now() >= end)
      throw std::runtime_error("neither " + e2e::escapeBytes(one) + " nor " +
                               e2e::escapeBytes(other) + " arrived");
    pollfd p{door.modemPty()->master(), POLLIN, 0};
    poll(&p, 1, 20);
  }
}

// One call from the door's start to its end.
class SoakCall {
 public:
  SoakCall(SoakNode& node, const SoakTape& tape, const CallPlan& plan, const std::string& caller,
           bool ownLog)
      : node_(node), tape_(tape), plan_(plan), ownLog_(ownLog) {
    result_.caller = caller;
    node_.writeCaller(caller);
    unlink(reportPath(node_.demo()).c_str());  // a report found later is this call's
    logBefore_ = e2e::readFile(node_.logPath()).size();
    door_ = std::make_unique<e2e::DoorProcess>(node_.options(plan_));
  }

  CallResult play() {
    bool ended = false;
    try {
      drive();
      ended = awaitEnd();
    } catch (const std::exception& failure) {
      // A door the harness had to kill wrote no report; its aftermath is the harness's.
      ended = door_->exited() && readWatchReport(reportPath(node_.demo())).written;
      if (!(ended && !plan_.clock.empty() && shown(kTimeoutText)))
        problem(Trouble::course, failure.what());
    }
    if (ended) {
      const EndedCall call{node_, tape_, plan_, *door_, relay_.get(), hungUp_, ownLog_, logBefore_};
      checkEndedCall(call, result_);
    }
    relay_.reset();
    node_.clearForNextCall();
    return result_;
  }

 private:
  void problem(Trouble kind, const std::string& text) { result_.problems.push_back({kind, text}); }
  bool shown(const std::string& text) const {
    return door_->transcript(Side::Modem).find(text) != std::string::npos;
  }

  // ---- driving the call

  void drive() {
    e2e::DoorProcess& door = *door_;
    if (plan_.point == Point::banner) {
      door.waitFor(Side::Modem, "\r");
      return actAtPrompt();
    }
    door.waitFor(Side::Modem, "Select: ", kStepWithin);
    if (plan_.point == Point::continueQuestion) return actAtPrompt("N");
    door.send(Side::Modem, "Y");
    door.waitFor(Side::Modem, "> to continue...", kStepWithin);
    if (plan_.point == Point::enterPrompt) return actAtPrompt();
    door.send(Side::Modem, "\r");
    door.waitFor(Side::Modem, "Select: ", kStepWithin);
    if (plan_.point == Point::protocolMenu) return actAtPrompt("Q");
    door.send(Side::Modem, plan_.protocol);
    door.waitFor(Side::Modem, "download? ", kStepWithin);
    const size_t typed = plan_.point == Point::fileName ? plan_.typedOfName : plan_.member.size();
    for (size_t i = 0; i < typed; ++i) {
      door.send(Side::Modem, plan_.member.substr(i, 1));
      door.waitFor(Side::Modem, plan_.member.substr(i, 1), kStepWithin);
    }
    if (plan_.point == Point::fileName) return actAtPrompt("\r");
    door.send(Side::Modem, "\r");
    door.waitFor(Side::Modem, ")o}", kStepWithin);
    if (plan_.point == Point::confirmation) return actAtPrompt("N");

    std::optional<ArchiveHold> hold;
    if (plan_.point == Point::restore) hold.emplace(tape_.path);
    door.send(Side::Modem, "Y");
    door.waitFor(Side::Modem, "takes time!", kStepWithin);
    restoreStart_ = door.transcript(Side::Modem).size();
    if (plan_.point == Point::restore) return actDuringRestore(*hold);
    if (plan_.point == Point::notAvailable) {
      door.waitFor(Side::Modem, kNoticeEnd, kRestoreWithin);
      return actAtPrompt("\r");
    }
    door.waitFor(Side::Modem, kTransferPrompt, kRestoreWithin);
    if (plan_.point == Point::transferPrompt) return actAtPrompt("Q");
    door.send(Side::Modem, "C");
    door.waitFor(Side::Modem, "C\r", kStepWithin);
    relay_ = std::make_unique<CallerRelay>(door, receiverFor(plan_), node_.callerDir(),
                                           node_.demo().path("receiver.log"));
    if (plan_.point == Point::end) return;
    relay_->run([&] { return relay_->fromDoor() >= plan_.cutAfter; }, kStepWithin);
    actDuringTransfer();
  }

  // While the door holds the COM2 line, the line's UUCP lock file is there: the check that
  // none is left after the call would otherwise prove nothing.
  void noteLineLock() {
    if (plan_.mode != LineMode::consoleAndModem) return;
    for (const auto& entry : entriesBelow(node_.lockDir()))
      if (entry.starts_with("LCK..")) result_.lineLockSeen = true;
  }

  // The way taken at a prompt; `quitKeys` is what a caller who quits types there.
  void actAtPrompt(const std::string& quitKeys = "") {
    pauseMicros(plan_.delayMicros);
    noteLineLock();
    switch (plan_.way) {
      case Way::callerQuits:
        door_->send(Side::Modem, quitKeys);
        if (plan_.point == Point::confirmation) {  // N, then an empty name
          door_->waitFor(Side::Modem, "download? ", kStepWithin);
          door_->send(Side::Modem, "\r");
        }
        return;
      case Way::hotKey:
        door_->send(Side::Console, plan_.hotKeySequence);
        return;
      case Way::timeout:
        return;  // nothing more is typed
      default:
        endFromOutside();
    }
  }

  // A hang-up or a signal from the BBS.
  void endFromOutside() {
    switch (plan_.way) {
      case Way::hangUp:
        // Whatever reached the line before it went is all the caller will ever see.
        door_->rest(Side::Modem);
        hangUpCaller(*door_);
        hungUp_ = true;
        if (relay_) relay_->lineGone();
        return;
      case Way::sighup:
        door_->signal(SIGHUP);
        return;
      case Way::sigterm:
        door_->signal(SIGTERM);
        return;
      default:
        throw std::logic_error(std::string("no way to end from outside: ") + wayName(plan_.way));
    }
  }

  // `tape` is caught at work: waiting for the archive the test holds, or restoring once the
  // test lets it go.
  void actDuringRestore(ArchiveHold& hold) {
    const pid_t tape = awaitDescendant(*door_, "tape");
    noteLineLock();
    if (!plan_.holdTapeThroughout) {
      hold.release();
      pauseMicros(plan_.delayMicros);
    }
    if (plan_.way == Way::killTape) {
      result_.tapeFinishedFirst = !isRunning(tape);
      kill(tape, plan_.killSignal);
    } else {
      endFromOutside();
    }
    hold.release();
    if (plan_.way != Way::killTape) return;
    // A killed restore is a file not available; one that had finished is offered, and the
    // caller then abandons it.
    if (awaitEither(*door_, restoreStart_, kNoticeEnd, kTransferPrompt) == kNoticeEnd) {
      door_->send(Side::Modem, "\r");
    } else {
      result_.tapeFinishedFirst = true;
      door_->send(Side::Modem, "Q");
    }
  }

  void actDuringTransfer() {
    noteLineLock();
    switch (plan_.way) {
      case Way::cancel:
        relay_->stopReceiver();
        door_->send(Side::Modem, kCallerCancel);
        return;
      case Way::killDsz: {
        relay_->stopReceiver();
        kill(awaitDescendant(*door_, "dsz"), plan_.killSignal);
        return;
      }
      case Way::hangUp:
        relay_->stopReceiver();
        endFromOutside();
        return;
      default:
        // The receiver goes on: the door may let the transfer finish before it ends.
        endFromOutside();
    }
  }

  // True when the door ended within the bound.
  bool awaitEnd() {
    if (relay_) {
      if (relay_->run([&] { return door_->exited(); }, kEndWithin)) return true;
      door_->waitExit(Seconds(0));  // kills it and throws
    }
    door_->waitExit(kEndWithin);
    return true;
  }

  SoakNode& node_;
  const SoakTape& tape_;
  const CallPlan& plan_;
  const bool ownLog_;
  size_t logBefore_ = 0;
  std::unique_ptr<e2e::DoorProcess> door_;
  std::unique_ptr<CallerRelay> relay_;
  bool hungUp_ = false;
  size_t restoreStart_ = 0;  // where the caller's transcript stood when the restore began
  CallResult result_;
};

}  // namespace

CallResult playSoakCall(SoakNode& node, const SoakTape& tape, const CallPlan& plan,
                        const std::string& caller, bool ownLog) {
  SoakCall call(node, tape, plan, caller, ownLog);
  return call.play();
}

}  // namespace hardening
