#include "tests/hardening/SoakCall.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>

#include "tests/e2e/LogPatterns.h"
#include "tests/e2e/Pty.h"
#include "tests/hardening/CallerRelay.h"
#include "tests/hardening/ProcessTree.h"
#include "tests/hardening/SoakLog.h"

namespace hardening {

namespace {

using Clock = std::chrono::steady_clock;
using e2e::LineMode;

// Far more than any call needs, sanitized and under load; a door still running then hangs.
constexpr Seconds kStepWithin{30};
constexpr Seconds kRestoreWithin{60};
constexpr Seconds kEndWithin{60};
const std::string kTimeoutText = "Keyboard timeout...  Returning to BBS...";
const std::string kNotAvailableText = " is not available for download!";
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

// What the caller receives for `member`: Xmodem fills its last block with byte 26.
std::string deliveredForm(const CallPlan& plan, const std::string& member) {
  std::string want = member;
  if (plan.protocol == "x") want.append((128 - want.size() % 128) % 128, '\x1a');
  return want;
}

// The settings of a caller's line before the door took it: a fresh pseudo-terminal made raw,
// as the harness hands it over.
const termios& rawLineSettings() {
  static const termios settings = [] {
    e2e::Pty fresh;
    fresh.makeRaw();
    termios read{};
    tcgetattr(fresh.slave(), &read);
    return read;
  }();
  return settings;
}

// Holds `tape`'s own lock on the archive, so that a restore started meanwhile waits for it.
class ArchiveHold {
 public:
  explicit ArchiveHold(const std::string& tapePath) {
    const std::string lockPath = tapePath + ".lock";
    fd_ = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) throw std::runtime_error("cannot open " + lockPath);
    // Another node's restore may hold it for a moment.
    const auto end = Clock::now() + kRestoreWithin;
    while (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      if (Clock::now() >= end) throw std::runtime_error("cannot take " + lockPath);
      poll(nullptr, 0, 2);
    }
  }
  ~ArchiveHold() { release(); }
  ArchiveHold(const ArchiveHold&) = delete;
  ArchiveHold& operator=(const ArchiveHold&) = delete;
  void release() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// The one process named `name` that the door started, once it runs.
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

// Which of two texts arrives first on the caller's side; throws when neither comes.
std::string awaitEither(e2e::DoorProcess& door, const std::string& one, const std::string& other) {
  const size_t from = door.transcript(Side::Modem).size();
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

bool sameSettings(const termios& a, const termios& b) {
  return terminalSettingsText(a) == terminalSettingsText(b);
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
    if (ended) checkAfterEnd();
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
    if (awaitEither(*door_, kNoticeEnd, kTransferPrompt) == kNoticeEnd) {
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

  // ---- after the end

  void checkAfterEnd() {
    // On the fast clock the timeout may come before the way is taken, if the test was slow.
    result_.earlyTimeout = plan_.way != Way::timeout && !plan_.clock.empty() && shown(kTimeoutText);
    checkWatchReport();
    const std::optional<LogGroup> group = readOwnGroup();
    const bool downloadedLogged =
        group && !group->closing.empty() &&
        e2e::isLogEntry(group->closing.front(), "! ",
                        "  Downloaded " + plan_.member + " via " + plan_.protocol + "-modem.");
    checkDelivery(downloadedLogged);
    if (group) checkEnding(*group);
    checkTerminals();
    checkDevice();
    checkFiles();
  }

  void checkWatchReport() {
    report_ = readWatchReport(reportPath(node_.demo()));
    if (!report_.written)
      problem(Trouble::exit, "the watcher wrote no report");
    else if (!report_.exited)
      problem(Trouble::exit, "the door was ended by signal " + std::to_string(report_.signal));
    else if (report_.exitStatus != 0)
      problem(Trouble::exit, "exit status " + std::to_string(report_.exitStatus));
    for (const auto& leftover : report_.leftovers)
      problem(Trouble::process, "left running after the door ended: " + leftover);
  }

  std::optional<LogGroup> readOwnGroup() {
    if (ownLog_) {
      const std::string added = e2e::readFile(node_.logPath()).substr(logBefore_);
      ReadLog read = readLogGroups(added);
      for (const auto& text : read.problems) problem(Trouble::log, text);
      if (read.groups.size() == 1 && read.groups[0].caller == result_.caller) return read.groups[0];
      problem(Trouble::log, "the call added " + std::to_string(read.groups.size()) +
                                " groups to the log instead of its own one:\n" +
                                e2e::escapeBytes(added));
      return std::nullopt;
    }
    // Other nodes write the shared log meanwhile: a group is looked for until it reads whole.
    std::vector<LogGroup> found;
    for (int attempt = 0; attempt < 40; ++attempt) {
      found = groupsOf(e2e::readFile(node_.logPath()), result_.caller);
      if (found.size() == 1 && !found[0].closing.empty() &&
          found[0].closing[0].starts_with("(a broken group"))
        poll(nullptr, 0, 25);
      else
        break;
    }
    if (found.size() == 1) return found[0];
    problem(Trouble::log, "the shared log holds " + std::to_string(found.size()) +
                              " groups of caller " + result_.caller);
    return std::nullopt;
  }

  void checkDelivery(bool downloadedLogged) {
    const std::string& member =
        tape_.members.count(plan_.member) ? tape_.members.at(plan_.member) : std::string();
    if (relay_ && relay_->receiverStopped()) {
      if (downloadedLogged)
        problem(Trouble::delivery,
                "logged as downloaded, but the caller's receiver was stopped "
                "before the file was through");
    } else if (relay_ && (downloadedLogged || plan_.way == Way::whole)) {
      try {
        const int status = relay_->receiverStatus(kStepWithin);
        if (status != 0)
          problem(Trouble::delivery, "the receiver failed (status " + std::to_string(status) +
                                         "): " + e2e::readFile(node_.demo().path("receiver.log")));
      } catch (const std::exception& failure) {
        problem(Trouble::delivery, std::string("the receiver: ") + failure.what());
      }
      const std::set<std::string> received = entriesBelow(node_.callerDir());
      if (received.size() != 1)
        problem(Trouble::delivery,
                "the caller received " + std::to_string(received.size()) + " files");
      else if (e2e::readFile(node_.callerDir() + "/" + *received.begin()) !=
               deliveredForm(plan_, member))
        problem(Trouble::delivery,
                "the received " + *received.begin() + " differs from the member on tape");
      else
        result_.downloaded = true;
    }
    const std::string copy = node_.downloadPath(plan_.member);
    if (e2e::fileExists(copy) && e2e::readFile(copy) != member)
      problem(Trouble::delivery, "the restored copy " + copy + " differs from the member on tape");
  }

  std::vector<Ending> allowedEndings() const {
    const std::string& name = plan_.member;
    const Ending none{}, lost{lostCarrierEntry()}, timedOut{keyboardTimeoutEntry()},
        notAvailable{notAvailableEntry(name)}, downloaded{downloadedEntry(name, plan_.protocol)},
        failed{downloadFailedEntry(name, plan_.protocol)};
    // A keyboard timeout ends the call at whatever prompt it comes; at the not-available
    // notice the wait's own bound ends it without an entry of its own.
    if (result_.earlyTimeout || plan_.way == Way::timeout)
      return {shown(kNotAvailableText) ? notAvailable : timedOut};
    const bool stdio = plan_.mode == LineMode::stdioTerminal;
    switch (plan_.way) {
      case Way::whole:
        return {downloaded};
      case Way::callerQuits:
        return {plan_.point == Point::notAvailable ? notAvailable : none};
      case Way::timeout:
        return {timedOut};
      case Way::hotKey:
        return {none};
      case Way::hangUp:
        if (plan_.point == Point::notAvailable) return {notAvailable};
        // On the stdio line the hang-up is the terminal's: in one instant the door gets SIGHUP
        // and its line ends, and either may end the call first (a signal leaves no entry).
        if (stdio) {
          if (plan_.point == Point::transfer) return {none, lost, failed, {failed[0], lost[0]}};
          return {none, lost};
        }
        if (plan_.point == Point::transfer) return {{failed[0], lost[0]}};
        return {lost};
      case Way::sighup:
      case Way::sigterm:
        if (plan_.point == Point::notAvailable) return {notAvailable};
        // A transfer may still finish before the door ends; then it is a download.
        if (plan_.point == Point::transfer) {
          if (result_.downloaded) return {none, failed, downloaded};
          return {none, failed};
        }
        return {none};
      case Way::cancel:
      case Way::killDsz:
        return {failed};
      case Way::killTape:
        return {shown(kNotAvailableText) ? notAvailable : none};
    }
    return {};
  }

  void checkEnding(const LogGroup& group) {
    result_.allowedEndings = allowedEndings();
    for (const auto& ending : result_.allowedEndings)
      if (endsAs(group, ending)) return;
    problem(Trouble::log, "the log group does not end as a " + std::string(wayName(plan_.way)) +
                              " at the " + pointName(plan_.point) + " should; it is:\n    " +
                              describeGroup(group) +
                              "\n  expected one of:" + describeEndings(result_.allowedEndings));
  }

  void checkTerminals() {
    const auto& before = report_.stdioBefore;
    const auto& after = report_.stdioAfter;
    if (before.size() != after.size()) {
      problem(Trouble::terminal, "the watcher did not record the standard descriptors");
    } else {
      for (size_t i = 0; i < before.size(); ++i) {
        const std::string fd = std::to_string(before[i].fd);
        if (before[i].flags != after[i].flags)
          problem(Trouble::terminal, "descriptor " + fd + "'s flags were " +
                                         std::to_string(before[i].flags) + ", are " +
                                         std::to_string(after[i].flags));
        // A hung-up terminal has no settings to read any more.
        const bool gone = hungUp_ && plan_.mode == LineMode::stdioTerminal;
        if (!gone && before[i].settings != after[i].settings)
          problem(Trouble::terminal, "descriptor " + fd + "'s terminal settings were " +
                                         before[i].settings + ", are " + after[i].settings);
      }
    }
    if (plan_.mode == LineMode::consoleAndModem && !hungUp_) {
      termios line{};
      if (tcgetattr(door_->modemPty()->slave(), &line) != 0)
        problem(Trouble::terminal, "cannot read the caller's line's settings");
      else if (!sameSettings(line, rawLineSettings()))
        problem(Trouble::terminal, "the caller's line's settings were " +
                                       terminalSettingsText(rawLineSettings()) + ", are " +
                                       terminalSettingsText(line));
    }
  }

  void checkDevice() {
    if (hungUp_) return;  // the device has gone with the caller
    const std::string& path = door_->modemPty()->slavePath();
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      problem(Trouble::device,
              "the caller's device " + path + " cannot be opened again: " + std::strerror(errno));
      return;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0)
      problem(Trouble::device, "the caller's device " + path + " is still locked");
    // Exclusive mode keeps others out, but not root, which the open above may be.
    int exclusive = 0;
    if (ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive)
      problem(Trouble::device, "the caller's device " + path + " is still in exclusive mode");
    close(fd);
  }

  void checkFiles() {
    std::set<std::string> mayRemain = {"watch.report", "receiver.log"};
    // Only the caller's abandoning (Q or the keyboard timeout at the transfer prompt) deletes
    // the copy; every other ending may leave it.
    const bool abandoned =
        plan_.way == Way::timeout ||
        (plan_.way == Way::callerQuits && plan_.point == Point::transferPrompt) ||
        (plan_.way == Way::killTape && result_.tapeFinishedFirst);
    const std::string copy = "downloads/" + plan_.member;
    if (!abandoned)
      mayRemain.insert(copy);
    else if (e2e::fileExists(node_.demo().dir() + "/" + copy))
      problem(Trouble::file, "the abandoned copy " + copy + " was not deleted");
    for (const auto& leftover : node_.leftovers(mayRemain)) {
      const Trouble kind = leftover.starts_with("a lock file") ? Trouble::lock : Trouble::file;
      problem(kind, leftover);
    }
  }

  SoakNode& node_;
  const SoakTape& tape_;
  const CallPlan& plan_;
  const bool ownLog_;
  size_t logBefore_ = 0;
  std::unique_ptr<e2e::DoorProcess> door_;
  std::unique_ptr<CallerRelay> relay_;
  bool hungUp_ = false;
  WatchReport report_;
  CallResult result_;
};

}  // namespace

const char* troubleName(Trouble trouble) {
  static const char* const names[] = {
      "calls not as planned", "exit statuses not 0", "processes left",
      "files left",           "lock files left",     "devices held",
      "terminals changed",    "log groups wrong",    "delivered files differing"};
  return names[static_cast<int>(trouble)];
}

CallResult playSoakCall(SoakNode& node, const SoakTape& tape, const CallPlan& plan,
                        const std::string& caller, bool ownLog) {
  SoakCall call(node, tape, plan, caller, ownLog);
  return call.play();
}

}  // namespace hardening
