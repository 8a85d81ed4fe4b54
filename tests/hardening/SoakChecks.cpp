/*
 * Judges a finished call by what it left behind: the watcher's report, the log, the received file,
 * terminal settings, the caller's device and the files on disk. Each check adds its problems to
 * the shared result and lets the next one run, so one call can show several. The order matters:
 * the log group decides whether a delivery is demanded, the delivery decides which endings are
 * allowed after a signal, and the terminal check uses the report read at the start.
 */
#include "tests/hardening/SoakChecks.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <set>

#include "tests/e2e/LogPatterns.h"
#include "tests/e2e/Pty.h"
#include "tests/hardening/SoakLog.h"

namespace hardening {

namespace {

using e2e::LineMode;

// Far more than a receiver needs to finish, sanitized and under load.
constexpr Seconds kReceiverWithin{30};

// What the caller receives for `member`: Xmodem fills its last block with byte 26.
std::string deliveredForm(const CallPlan& plan, const std::string& member) {
  std::string want = member;
  // The outer remainder keeps a full last block from gaining another: 300 bytes leave 44 over, so
  // 84 are added to make 384, while 256 bytes get (128 - 0) % 128 = 0.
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

// Comparing the text form instead of the structs' bytes keeps padding out of the result, and the
// failure message prints the same text.
bool sameSettings(const termios& a, const termios& b) {
  return terminalSettingsText(a) == terminalSettingsText(b);
}

// Made for one run over one call; it holds references, so the call and the result must outlive it.
class Checks {
 public:
  Checks(const EndedCall& call, CallResult& result) : call_(call), result_(result) {}

  void check() {
    // On the fast clock the timeout may come before the way is taken, if the test was slow.
    result_.earlyTimeout =
        call_.plan.way != Way::timeout && !call_.plan.clock.empty() && shown(kTimeoutText);
    checkWatchReport();
    const std::optional<LogGroup> group = readOwnGroup();
    // This is only the log's claim of a download; checkDelivery holds it against what the receiver
    // got.
    const bool downloadedLogged = group && !group->closing.empty() &&
                                  e2e::isLogEntry(group->closing.front(), "! ",
                                                  "  Downloaded " + call_.plan.member + " via " +
                                                      call_.plan.protocol + "-modem.");
    // Has to come before checkEnding, because allowedEndings reads the downloaded flag set here.
    checkDelivery(downloadedLogged);
    if (group) checkEnding(*group);
    checkTerminals();
    checkDevice();
    checkFiles();
  }

 private:
  // Gives at most one problem about the exit, but one for each process left over.
  void checkWatchReport() {
    report_ = readWatchReport(reportPath(call_.node.demo()));
    if (!report_.written)
      problem(Trouble::exit, "the watcher wrote no report");
    else if (!report_.exited)
      problem(Trouble::exit, "the door was ended by signal " + std::to_string(report_.signal));
    else if (report_.exitStatus != 0)
      problem(Trouble::exit, "exit status " + std::to_string(report_.exitStatus));
    for (const auto& leftover : report_.leftovers)
      problem(Trouble::process, "left running after the door ended: " + leftover);
  }

  // Gives nothing only after a problem has been recorded, so the caller can skip the ending check
  // without losing the failure.
  std::optional<LogGroup> readOwnGroup() {
    if (call_.ownLog) {
      // logBefore is the log's size in bytes before the door started, so this is just the text
      // added since. The log may only grow meanwhile: substr throws when the offset lies past the
      // end.
      const std::string added = e2e::readFile(call_.node.logPath()).substr(call_.logBefore);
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
    // Waits about one second at most, 40 times 25 ms, and only for a single group that is still
    // broken; none or several end the loop at once. A group still broken after the last try is
    // returned as it is.
    for (int attempt = 0; attempt < 40; ++attempt) {
      found = groupsOf(e2e::readFile(call_.node.logPath()), result_.caller);
      if (found.size() != 1 || found[0].broken.empty()) break;
      poll(nullptr, 0, 25);
    }
    if (found.size() == 1) return found[0];
    problem(Trouble::log, "the shared log holds " + std::to_string(found.size()) +
                              " groups of caller " + result_.caller);
    return std::nullopt;
  }

  void checkDelivery(bool downloadedLogged) {
    // A name that is not on the tape compares as an empty member, so a restored copy of it with
    // any content counts as differing.
    const std::string& member = call_.tape.members.count(call_.plan.member)
                                    ? call_.tape.members.at(call_.plan.member)
                                    : std::string();
    // A receiver stopped midway cannot have taken the whole file, so here the only thing to check
    // is that the log does not claim a download.
    if (call_.relay && call_.relay->receiverStopped()) {
      if (downloadedLogged)
        problem(Trouble::delivery,
                "logged as downloaded, but the caller's receiver was stopped "
                "before the file was through");
    } else if (call_.relay && (downloadedLogged || call_.plan.way == Way::whole)) {
      // A whole call must deliver even if the log is silent; other ways are held to it only when
      // the log claims a download. A throw becomes a problem here, so the remaining checks still
      // run.
      try {
        const int status = call_.relay->receiverStatus(kReceiverWithin);
        if (status != 0)
          problem(Trouble::delivery,
                  "the receiver failed (status " + std::to_string(status) +
                      "): " + e2e::readFile(call_.node.demo().path("receiver.log")));
      } catch (const std::exception& failure) {
        problem(Trouble::delivery, std::string("the receiver: ") + failure.what());
      }
      // Exactly one file may have arrived. Its content decides, and its name is only reported.
      const std::set<std::string> received = entriesBelow(call_.node.callerDir());
      if (received.size() != 1)
        problem(Trouble::delivery,
                "the caller received " + std::to_string(received.size()) + " files");
      else if (e2e::readFile(call_.node.callerDir() + "/" + *received.begin()) !=
               deliveredForm(call_.plan, member))
        problem(Trouble::delivery,
                "the received " + *received.begin() + " differs from the member on tape");
      else
        result_.downloaded = true;
    }
    // Compared with the member without Xmodem's fill, which exists only on the line. A missing
    // copy is no problem here, but a partial one, such as a killed restore may leave, is.
    const std::string copy = call_.node.downloadPath(call_.plan.member);
    if (e2e::fileExists(copy) && e2e::readFile(copy) != member)
      problem(Trouble::delivery, "the restored copy " + copy + " differs from the member on tape");
  }

  // Lists the alternatives, any one of which will do. Each Ending is itself a sequence of log
  // entries, and the empty one stands for a call that closes without such an entry. Needs
  // earlyTimeout and downloaded to be settled already.
  std::vector<Ending> allowedEndings() const {
    const std::string& name = call_.plan.member;
    const Ending none{}, lost{lostCarrierEntry()}, timedOut{keyboardTimeoutEntry()},
        notAvailable{notAvailableEntry(name)},
        downloaded{downloadedEntry(name, call_.plan.protocol)},
        failed{downloadFailedEntry(name, call_.plan.protocol)};
    // A keyboard timeout ends the call at whatever prompt it comes; at the not-available
    // notice the wait's own bound ends it without an entry of its own.
    if (result_.earlyTimeout || call_.plan.way == Way::timeout)
      return {shown(kNotAvailableText) ? notAvailable : timedOut};
    const bool stdio = call_.plan.mode == LineMode::stdioTerminal;
    switch (call_.plan.way) {
      case Way::whole:
        return {downloaded};
      case Way::callerQuits:
        return {call_.plan.point == Point::notAvailable ? notAvailable : none};
      case Way::timeout:
        return {timedOut};
      case Way::hotKey:
        return {none};
      case Way::hangUp:
        if (call_.plan.point == Point::notAvailable) return {notAvailable};
        // On the stdio line the hang-up is the terminal's: in one instant the door gets SIGHUP
        // and its line ends, and either may end the call first (a signal leaves no entry).
        if (stdio) {
          // The last alternative is a single ending of two entries, the failed download and then
          // the lost carrier; the first three are the cases where only one of the two, or neither,
          // was logged.
          if (call_.plan.point == Point::transfer)
            return {none, lost, failed, {failed[0], lost[0]}};
          return {none, lost};
        }
        // The inner braces make one ending with both entries in this order, not two alternatives.
        if (call_.plan.point == Point::transfer) return {{failed[0], lost[0]}};
        return {lost};
      case Way::sighup:
      case Way::sigterm:
        if (call_.plan.point == Point::notAvailable) return {notAvailable};
        // A transfer may still finish before the door ends; then it is a download.
        if (call_.plan.point == Point::transfer) {
          // The flag is set only after the received bytes matched, so a logged download of a
          // differing file does not widen the list.
          if (result_.downloaded) return {none, failed, downloaded};
          return {none, failed};
        }
        return {none};
      case Way::cancel:
      case Way::killDsz:
        return {failed};
      case Way::killTape:
        // The caller's transcript tells which way the kill went: the notice means the restore
        // failed, otherwise the copy was offered and the caller's Q leaves no entry.
        return {shown(kNotAvailableText) ? notAvailable : none};
    }
    return {};
  }

  // The endings are stored before any is compared, so the result carries them whether or not one
  // fits.
  void checkEnding(const LogGroup& group) {
    result_.allowedEndings = allowedEndings();
    for (const auto& ending : result_.allowedEndings)
      if (endsAs(group, ending)) return;
    problem(Trouble::log,
            "the log group does not end as a " + std::string(wayName(call_.plan.way)) + " at the " +
                pointName(call_.plan.point) + " should; it is:\n    " + describeGroup(group) +
                "\n  expected one of:" + describeEndings(result_.allowedEndings));
  }

  void checkTerminals() {
    const auto& before = report_.stdioBefore;
    const auto& after = report_.stdioAfter;
    // The loop below pairs the lists by index, so their lengths must agree. Two empty lists pass
    // silently.
    if (before.size() != after.size()) {
      problem(Trouble::terminal, "the watcher did not record the standard descriptors");
    } else {
      for (size_t i = 0; i < before.size(); ++i) {
        const std::string fd = std::to_string(before[i].fd);
        // Flags are compared even after a hang-up; only the settings are excused then.
        if (before[i].flags != after[i].flags)
          problem(Trouble::terminal, "descriptor " + fd + "'s flags were " +
                                         std::to_string(before[i].flags) + ", are " +
                                         std::to_string(after[i].flags));
        // A hung-up terminal has no settings to read any more.
        const bool gone = call_.hungUp && call_.plan.mode == LineMode::stdioTerminal;
        if (!gone && before[i].settings != after[i].settings)
          problem(Trouble::terminal, "descriptor " + fd + "'s terminal settings were " +
                                         before[i].settings + ", are " + after[i].settings);
      }
    }
    // In this mode the caller's line is not among the door's standard descriptors, so the report
    // says nothing about it and it is read directly.
    if (call_.plan.mode == LineMode::consoleAndModem && !call_.hungUp) {
      termios line{};
      if (tcgetattr(call_.door.modemPty()->slave(), &line) != 0)
        problem(Trouble::terminal, "cannot read the caller's line's settings");
      else if (!sameSettings(line, rawLineSettings()))
        problem(Trouble::terminal, "the caller's line's settings were " +
                                       terminalSettingsText(rawLineSettings()) + ", are " +
                                       terminalSettingsText(line));
    }
  }

  void checkDevice() {
    if (call_.hungUp) return;  // the device has gone with the caller
    const std::string& path = call_.door.modemPty()->slavePath();
    // O_NOCTTY keeps the line from becoming the test's controlling terminal, and O_NONBLOCK keeps
    // the open from waiting for a carrier.
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      problem(Trouble::device,
              "the caller's device " + path + " cannot be opened again: " + std::strerror(errno));
      return;
    }
    // LOCK_NB makes a lock held elsewhere fail at once instead of blocking the test. A lock won
    // here goes again with the close below.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0)
      problem(Trouble::device, "the caller's device " + path + " is still locked");
    // Exclusive mode keeps others out, but not root, which the open above may be.
    int exclusive = 0;
    if (ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive)
      problem(Trouble::device, "the caller's device " + path + " is still in exclusive mode");
    close(fd);
  }

  void checkFiles() {
    // Paths are relative to the node's demo directory; these two are written by the harness
    // itself.
    std::set<std::string> mayRemain = {"watch.report", "receiver.log"};
    // Only the caller's abandoning (Q or the keyboard timeout at the transfer prompt) deletes
    // the copy; every other ending may leave it.
    const bool abandoned =
        call_.plan.way == Way::timeout ||
        (call_.plan.way == Way::callerQuits && call_.plan.point == Point::transferPrompt) ||
        (call_.plan.way == Way::killTape && result_.tapeFinishedFirst);
    // A timeout at an earlier prompt also counts as abandoned; no copy was made then, so the test
    // for one simply finds nothing.
    const std::string copy = "downloads/" + call_.plan.member;
    if (!abandoned)
      mayRemain.insert(copy);
    else if (e2e::fileExists(call_.node.demo().dir() + "/" + copy))
      problem(Trouble::file, "the abandoned copy " + copy + " was not deleted");
    for (const auto& leftover : call_.node.leftovers(mayRemain)) {
      // The kind is read from the opening words of the leftover's text, so that wording must stay
      // in step with SoakNode's.
      const Trouble kind = leftover.starts_with("a lock file") ? Trouble::lock : Trouble::file;
      problem(kind, leftover);
    }
  }

  void problem(Trouble kind, const std::string& text) { result_.problems.push_back({kind, text}); }
  // Searches the whole call's transcript, so a text shown at any moment counts.
  bool shown(const std::string& text) const {
    return call_.door.transcript(Side::Modem).find(text) != std::string::npos;
  }

  const EndedCall& call_;
  CallResult& result_;
  // Filled by checkWatchReport and read again by checkTerminals.
  WatchReport report_;
};

}  // namespace

// Indexed by the enum's value, so the names must keep its order: lock is 4 and gives "lock files
// left". A new Trouble needs its name at the same place, or the index runs past the table.
const char* troubleName(Trouble trouble) {
  static const char* const names[] = {
      "calls not as planned", "exit statuses not 0", "processes left",
      "files left",           "lock files left",     "devices held",
      "terminals changed",    "log groups wrong",    "delivered files differing"};
  return names[static_cast<int>(trouble)];
}

// Call it only once the door has ended, with result.caller already set, since the log group is
// looked up by that name.
void checkEndedCall(const EndedCall& call, CallResult& result) {
  Checks(call, result).check();
}

}  // namespace hardening
