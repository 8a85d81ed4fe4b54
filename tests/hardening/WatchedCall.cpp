/*
 * Builds the command line that runs the door under a watcher process, and judges the run once it
 * has ended. The watcher's report file links the two halves: watchedOptionsWithClock names it, and
 * endedRunProblems reads the exit status and surviving processes from it. finishRun waits for the
 * end before calling endedRunProblems, which also compares the console's settings with those taken
 * earlier and the log with the allowed endings. The entry functions supply the parts of such
 * endings, and hangUpCaller makes the caller's line go away during a run.
 */
#include "tests/hardening/WatchedCall.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "tests/e2e/LogPatterns.h"

namespace hardening {

namespace {

// If this file is absent, the dynamic loader only warns and carries on, and the door would run at
// real time.
const char* const kFakeTimeLibrary = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";

std::string describeEnding(const Ending& ending) {
  if (ending.empty()) return "(no closing entry)";
  std::string out;
  for (const auto& entry : ending) out += "[" + entry.marker + "..." + entry.text + "] ";
  return out;
}

// Entries are compared in order and none may be missing or extra, so an empty ending fits only a
// group that has no closing entry.
bool groupEndsWith(const std::vector<std::string>& closing, const Ending& ending) {
  if (closing.size() != ending.size()) return false;
  for (size_t i = 0; i < ending.size(); ++i)
    if (!e2e::isLogEntry(closing[i], ending[i].marker, ending[i].text)) return false;
  return true;
}

// Every closing entry the door writes, whatever the caller typed.
bool isWellFormedClosing(const std::string& line) {
  static const std::regex entry(
      "(@ " + std::string(e2e::kStamp) + " Tried to download .*!)|(! " + std::string(e2e::kStamp) +
      "  Downloaded .* via [zxy]-modem\\.)|(\\* " + std::string(e2e::kStamp) +
      "  Download of .* via [zxy]-modem failed\\.)|(@ " + std::string(e2e::kStamp) +
      " Keyboard timeout\\.\\.\\.  Returning to BBS\\.\\.\\.)|(\\* " + std::string(e2e::kStamp) +
      "  LOST CARRIER--- Returning to BBS\\.\\.\\.)|(\\* " + std::string(e2e::kStamp) +
      " Unknown ERROR .* , Returning to BBS\\.\\.\\.)");
  return std::regex_match(line, entry);
}

// A raw control byte inside a line would let caller-supplied text forge or hide log lines.
bool holdsControlBytes(const std::string& line) {
  for (char c : line) {
    // Without the cast a signed char would turn a byte such as 0xE9 into -23, and accented letters
    // would pass for control bytes.
    auto byte = static_cast<unsigned char>(c);
    if (byte < 32 || byte == 127) return true;
  }
  return false;
}

}  // namespace

// One fixed name per node, so watched calls in the same node must run one after another.
std::string reportPath(const DemoNode& node) {
  return node.path("watch.report");
}

// At x100, a minute on the door's clock passes in 0.6 seconds.
DoorOptions watchedOptions(const DemoNode& node, bool fastClock) {
  return watchedOptionsWithClock(node, fastClock ? "x100" : "");
}

DoorOptions watchedOptionsWithClock(const DemoNode& node, const std::string& speedUp) {
  DoorOptions options = node.options();
  // The order matters: the test program itself, the flag that makes it the watcher, the report's
  // path, and after these the command to watch.
  options.wrapper = {selfExecutable(), kWatchGroupFlag, reportPath(node)};
  if (!speedUp.empty()) {
    // Given to the door through env(1), so that the watcher itself keeps real time.
    std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
    // Options already set are kept, with a colon between them and the new one. AddressSanitizer
    // otherwise refuses to start when a preloaded library comes before its own runtime, as the
    // clock library does.
    if (!asan.empty()) asan += ":";
    asan += "verify_asan_link_order=0";
    // "+0 x300" starts the clock at the present time and then lets 300 seconds pass for each real
    // one.
    options.wrapper.insert(options.wrapper.end(),
                           {"/usr/bin/env", std::string("LD_PRELOAD=") + kFakeTimeLibrary,
                            "FAKETIME=+0 " + speedUp, "ASAN_OPTIONS=" + asan});
  }
  return options;
}

termios freshConsoleSettings() {
  e2e::Pty fresh;
  termios settings{};
  tcgetattr(fresh.slave(), &settings);
  return settings;
}

// Marker and text are held apart because the stamp stands between them in the log. The leading
// spaces count: this entry has two after the stamp, the keyboard timeout only one.
LogEntry lostCarrierEntry() {
  return {"* ", "  LOST CARRIER--- Returning to BBS..."};
}
LogEntry keyboardTimeoutEntry() {
  return {"@ ", " Keyboard timeout...  Returning to BBS..."};
}
// `protocol` is the single letter, so SOAK01.ZIP and "z" give "  Downloaded SOAK01.ZIP via
// z-modem."
LogEntry downloadedEntry(const std::string& fileName, const std::string& protocol) {
  return {"! ", "  Downloaded " + fileName + " via " + protocol + "-modem."};
}
LogEntry downloadFailedEntry(const std::string& fileName, const std::string& protocol) {
  return {"* ", "  Download of " + fileName + " via " + protocol + "-modem failed."};
}
LogEntry notAvailableEntry(const std::string& fileName) {
  return {"@ ", " Tried to download " + fileName + "!"};
}

// Collects problems instead of stopping at the first, so one failure message can show a bad exit
// status, a leftover process and a wrong log together.
std::vector<std::string> endedRunProblems(const DemoNode& node, DoorProcess& door,
                                          const termios& consoleBefore, const RunChecks& checks) {
  std::vector<std::string> problems;
  WatchReport report = readWatchReport(reportPath(node));
  // The later branches rely on the earlier ones: the signal and the exit status mean something
  // only if a report was written.
  if (!report.written)
    problems.push_back("the door never ended (the watcher wrote no report)");
  else if (!report.exited)
    problems.push_back("the door was ended by signal " + std::to_string(report.signal));
  else if (report.exitStatus != 0)
    problems.push_back("exit status " + std::to_string(report.exitStatus));
  for (const auto& leftover : report.leftovers)
    problems.push_back("left running after the door ended: " + leftover);

  termios after{};
  if (door.consolePty()) {
    if (tcgetattr(door.consolePty()->slave(), &after) != 0) {
      // VMIN and VTIME are compared along with the flags because switching a terminal to raw input
      // commonly changes them too. Other control characters and the line speeds are not compared.
      problems.push_back("cannot read the console's settings");
    } else if (after.c_iflag != consoleBefore.c_iflag || after.c_oflag != consoleBefore.c_oflag ||
               after.c_cflag != consoleBefore.c_cflag || after.c_lflag != consoleBefore.c_lflag ||
               after.c_cc[VMIN] != consoleBefore.c_cc[VMIN] ||
               after.c_cc[VTIME] != consoleBefore.c_cc[VTIME]) {
      std::ostringstream text;
      text << std::hex << "console settings not restored: lflag " << after.c_lflag << " (was "
           << consoleBefore.c_lflag << "), iflag " << after.c_iflag << " (was "
           << consoleBefore.c_iflag << "), oflag " << after.c_oflag << " (was "
           << consoleBefore.c_oflag << ")";
      problems.push_back(text.str());
    }
  }

  // The checks below take the log's first four lines as this call's opening, which holds only if
  // no other call writes to it.
  if (!checks.ownLog) return problems;
  const std::string log = node.log();
  auto lines = crlfLines(log);
  for (const auto& line : lines)
    if (holdsControlBytes(line))
      problems.push_back("a log line holds a raw control byte: " + e2e::escapeBytes(line));
  bool opening = lines.size() >= 4 && lines[0] == e2e::kSeparator && lines[1].empty() &&
                 e2e::isLogEntry(lines[2], "@#", "  Caller " + checks.callerName) &&
                 e2e::isLogEntry(lines[3], "# ", "  calling at 2400 baud.");
  if (!opening) {
    problems.push_back("the log lacks its opening group:\n" + e2e::escapeBytes(log));
  } else if (!log.ends_with("\r\n")) {
    problems.push_back("the log's last line is cut:\n" + e2e::escapeBytes(log));
  } else {
    // Everything after the four opening lines must be closing entries, so a second group in the
    // same log fails here: its separator is not one.
    std::vector<std::string> closing(lines.begin() + 4, lines.end());
    // all_of is true for an empty list, so with `anyWellFormedEnding` a group without closing
    // entries fits as well.
    bool fits = checks.anyWellFormedEnding &&
                std::all_of(closing.begin(), closing.end(), isWellFormedClosing);
    for (const auto& ending : checks.allowedEndings) fits = fits || groupEndsWith(closing, ending);
    if (!fits) {
      std::string wanted;
      for (const auto& ending : checks.allowedEndings) wanted += "\n  " + describeEnding(ending);
      problems.push_back("the log group does not end as it should; it is:\n" +
                         e2e::escapeBytes(log) + "\nexpected one of:" + wanted);
    }
  }
  return problems;
}

std::vector<std::string> finishRun(const DemoNode& node, DoorProcess& door,
                                   const termios& consoleBefore, const RunChecks& checks,
                                   Seconds deadline) {
  try {
    door.waitExit(deadline);
  } catch (const std::exception& failure) {
    // The status itself comes from the watcher's report; this is the door not ending at all.
    if (!door.exited()) return {failure.what()};
    // waitExit may throw although the door has ended. With a report present the full checks still
    // run; without one, the exception's text is all there is to tell.
    if (!readWatchReport(reportPath(node)).written) return {failure.what()};
  }
  return endedRunProblems(node, door, consoleBefore, checks);
}

// Closing the master alone would free its number, which the harness still uses and another open
// could take over. The eventfd keeps the number valid, and as its count stays 0 it does not become
// readable.
void hangUpCaller(DoorProcess& door) {
  int never = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (never < 0) throw std::runtime_error("eventfd failed");
  // dup3 closes the master and puts the quiet descriptor in its place in one step.
  if (dup3(never, door.modemPty()->master(), O_CLOEXEC) < 0) {
    close(never);
    throw std::runtime_error("cannot close the caller's master");
  }
  // The duplicate in the master's place keeps the eventfd open, so only the spare number is
  // released.
  close(never);
}

}  // namespace hardening
