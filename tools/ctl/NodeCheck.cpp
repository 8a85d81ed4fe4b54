/*
 * Runs a node's control file, directories, logs, caller data, port, programs, tape and command
 * lines through checks and gathers the findings in one CheckReport. checkNode drives the steps in
 * a fixed order: the control file comes first, and if the door could not read it the report ends
 * there, because the later steps take their directories, port and speed from that record. One
 * DoorReplica built from the record is shared by the caller-data, port and command-line steps.
 * Results also flow forward: the caller's facts can supply the port's speed, and the tape's names
 * set the length the command lines are tried with. Several steps return silently when another
 * step's line already covers the problem.
 */
#include "NodeCheck.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "ControlSettings.h"
#include "DoorReplica.h"
#include "NodeChecks.h"
#include "config/CallerData.h"
#include "config/StartUp.h"
#include "include/ErrorNumbers.h"
#include "include/Text.h"
#include "platform/posix/HostPath.h"
#include "platform/posix/PosixFileSystem.h"
#include "platform/posix/PosixPathResolver.h"
#include "platform/posix/ProcessEnvironment.h"
#include "transfer/CommandLine.h"

namespace quorvine::ctl {

namespace {

// A name as long as a DOS name can be (8.3): the command lines must fit at least that.
const std::string kLongestDosName = "FILENAME.EXT";
// Enough to tell a control file longer than its record.
constexpr size_t kControlReadLimit = 64 * 1024;

// The record as the door reads it, or nothing when the door could not read it at all.
std::optional<ControlRecord> checkControlFile(CheckReport& report, const std::string& given) {
  // The door takes its command tail in capitals and finds the file whatever its case on disk.
  const std::string doorPath = controlPathFromTail(given);
  PosixFileSystem files;
  std::string bytes;
  try {
    // A refusal from either call ends in the catch below, and the empty result makes checkNode
    // return without the later checks.
    files.checkReadable(doorPath);
    bytes = files.readFile(doorPath, kControlReadLimit);
  } catch (const DoorError& refused) {
    report.fail("control file", given + ": the door would stop with " + doorErrorText(refused),
                "give the door the path of an existing control file that its account may read");
    return std::nullopt;
  }
  ControlRecord record;
  record.load(bytes);
  Settings settings = settingsFromRecord(bytes);
  auto problems = settingsProblems(settings);
  // Put ahead of the field problems, since those may only be the effect of the missing bytes. A
  // file of 300 bytes, for example, has its last 60 read as zeros.
  if (bytes.size() < ControlRecord::kSize)
    problems.insert(problems.begin(), "the file holds " + std::to_string(bytes.size()) +
                                          " bytes of 360; the door reads the rest as zero bytes");
  for (const auto& problem : problems)
    report.fail("control file", problem, "write the control file again with quorvine-ctl -o");
  for (const auto& warning : settingsWarnings(settings)) report.warn("control file", warning);
  if (bytes.size() > ControlRecord::kSize)
    report.warn("control file", "the " + std::to_string(bytes.size() - ControlRecord::kSize) +
                                    " bytes after the first 360 are not read");
  // Warnings do not hold back the pass: a sound file of 400 bytes gets a warning about 40 extra
  // bytes and this line too. The record is returned even with problems, so the rest of the node is
  // still checked in the same run.
  if (problems.empty()) report.pass("control file", given + ": every field as the door reads it");
  return record;
}

// Handles only a QUORVINE_ERRORS that is set and not empty; checkLogFiles takes the opposite case
// with the same test. The two conditions must stay complementary, or the error file is checked
// twice or not at all.
void checkErrorFile(CheckReport& report, const EnvironmentLookup& environment) {
  auto configured = environment("QUORVINE_ERRORS");
  if (!configured || configured->empty()) return;  // quorvine.err in logDir, checked with it
  const std::string& path = *configured;
  if (const std::string note = relativeNote(path); !note.empty())
    report.warn("error file", "QUORVINE_ERRORS " + path + note, "give the whole path from /");
  struct stat status {};
  if (::stat(path.c_str(), &status) == 0) {
    if (::access(path.c_str(), W_OK) == 0)
      report.pass("error file", "QUORVINE_ERRORS " + path + " is writable by " + accountName());
    else
      report.fail("error file", "QUORVINE_ERRORS " + path + " is not writable by " + accountName(),
                  "give " + accountName() + " write permission on it");
    return;
  }
  const std::string dir = directoryOf(path);
  // Making a new file takes both write and search permission on its directory, hence the two bits.
  if (::access(dir.c_str(), W_OK | X_OK) == 0)
    report.pass("error file", "QUORVINE_ERRORS " + path + " can be created by " + accountName());
  else
    report.fail("error file",
                "QUORVINE_ERRORS " + path + ": " + accountName() + " cannot create it in " + dir,
                "create the directory, or let " + accountName() + " write there");
}

// A file of the door's in the log directory that is there already: a regular file with one name
// that this account may write, as the door opens it (a link is refused, never written through).
void checkLogDirectoryFile(CheckReport& report, const std::string& subject,
                           const std::string& logDir, const std::string& name,
                           const std::string& use) {
  std::string path;
  try {
    path = resolveDosPath(logDir + name);
  } catch (const DoorError&) {
    return;  // the directory's own line names the problem
  }
  struct stat status {};
  // lstat describes the name itself. With stat a link to a regular file would look like that file,
  // and the link test below would never hold.
  if (::lstat(path.c_str(), &status) != 0) return;  // made when first needed
  const std::string recreate = "remove it; the door makes it afresh";
  // The kind of file is settled before its permissions because access follows links: asked first,
  // it would answer for a link's target instead of the name the door opens.
  if (S_ISLNK(status.st_mode) || !S_ISREG(status.st_mode)) {
    report.fail(subject, path + " is no regular file: the door refuses it (error 75)", recreate);
  } else if (status.st_nlink > 1) {
    // A second hard link means another name leads to the same data, so what the door writes here
    // would show up there as well.
    report.fail(
        subject,
        path + " has " + std::to_string(status.st_nlink) + " links: the door refuses it (error 75)",
        recreate + " (never link it to another file)");
  } else if (::access(path.c_str(), W_OK) != 0) {
    report.fail(subject, path + " is not writable by " + accountName(),
                "give " + accountName() + " write permission on it (the door " + use + ")");
  } else {
    report.pass(subject, path + " is writable by " + accountName());
  }
}

void checkLogFiles(CheckReport& report, const ControlRecord& control,
                   const EnvironmentLookup& environment) {
  const std::string logDir = control.logDir();
  checkLogDirectoryFile(report, "log", logDir, "quorvine.log", "appends to it");
  checkLogDirectoryFile(report, "log lock", logDir, "quorvine.log.lock",
                        "locks it to write the log");
  auto configured = environment("QUORVINE_ERRORS");
  if (!configured || configured->empty())
    checkLogDirectoryFile(report, "error file", logDir, "quorvine.err", "appends to it");
}

std::string withoutLeadingBlanks(std::string text) {
  // For a text of blanks alone the search gives npos, and erasing that many characters leaves an
  // empty string.
  text.erase(0, text.find_first_not_of(' '));
  return text;
}

// Settles the rate to try before handing the device to checkPortDevice. A locked speed other than
// NO, in any letter case, wins; otherwise the caller's speed goes through portSpeed and loses its
// padding. With neither, the rate stays unknown and is passed on as nothing.
void checkPort(CheckReport& report, DoorReplica& door, const ControlRecord& control,
               const std::optional<CallerFacts>& caller) {
  const auto portIndex = control.commPortIndex();
  if (!portIndex) return;  // the control file's line names it
  const std::string port = toUpperAscii(control.commPort());
  std::optional<std::string> speed;
  if (toUpperAscii(control.lockedSpeed()) != "NO")
    speed = control.lockedSpeed();
  else if (caller)
    speed = withoutLeadingBlanks(portSpeed(control, caller->speed));
  checkPortDevice(report, "port " + port.substr(0, 4), door.deviceName(*portIndex), speed);
}

// The lines for the longest name a caller can ask for: the tape's, or a DOS name's.
void checkCommandLines(CheckReport& report, DoorReplica& door,
                       const std::vector<std::string>& tapeNames) {
  const std::string subject = "command lines";
  // Only a strictly longer tape name replaces this 12-character start value, so comparing with it
  // further down tells whether the tape supplied the name.
  std::string longest = kLongestDosName;
  for (const auto& name : tapeNames)
    if (name.size() > longest.size()) longest = name;
  std::string restore, transfer;
  try {
    restore = door.restoreLine(longest);
    // The key may change the length of the line, so the longest of the three results stands for
    // the transfer.
    for (const char* key : {"z", "x", "y"}) {
      std::string line = door.transferLine(longest, key);
      if (line.size() > transfer.size()) transfer = line;
    }
  } catch (const DoorError& refused) {
    // A directory that is missing has its own line already.
    if (refused.number() == err::PathNotFound) return;
    report.fail(subject, "the door could not build them: " + doorErrorText(refused),
                "correct tapeDir, driverDir or downloadDir");
    return;
  }
  const size_t name = longest.size();
  const std::string forName =
      longest == kLongestDosName
          ? "a " + std::to_string(name) + "-character name"
          : "the tape's longest name " + longest + " (" + std::to_string(name) + " characters)";
  bool fits = true;
  // Both lines are measured before returning, so two that are too long give two failures. A line
  // of exactly 124 characters still fits.
  for (const auto& [what, line] : {std::pair{"restore", restore}, {"transfer", transfer}}) {
    if (line.size() <= kMaxCommandLine) continue;
    fits = false;
    report.fail(subject,
                std::string("the ") + what + " line for " + forName + " is " +
                    std::to_string(line.size()) +
                    " characters; the door refuses lines over 124 (error 5): " + line,
                "shorten tapeDir, driverDir or downloadDir, or that name on the tape");
  }
  // Beyond this point neither line exceeds the limit, so the unsigned subtractions below cannot
  // wrap around.
  if (!fits) return;
  // The restore line holds the name twice, the transfer line once.
  const size_t restoreRoom = (kMaxCommandLine - restore.size()) / 2 + name;
  // For a 12-character name, a restore line of 100 leaves 24 spare, or 12 for each copy of the
  // name, so names up to 24 fit. A transfer line of 104 leaves 20, so names up to 32 fit. The
  // smaller figure, 24, is reported.
  const size_t transferRoom = kMaxCommandLine - transfer.size() + name;
  report.pass(subject, "restore " + std::to_string(restore.size()) + ", transfer " +
                           std::to_string(transfer.size()) + " characters for " + forName +
                           "; names up to " + std::to_string(std::min(restoreRoom, transferRoom)) +
                           " characters fit in 124");
}

}  // namespace

std::string doorErrorText(const DoorError& error) {
  std::string text = "error " + std::to_string(error.number()) + " (" +
                     std::string(standardErrorText(error.number())) + ")";
  if (!error.detail().empty()) text += ": " + error.detail();
  return text;
}

// The note starts with a blank so that callers can append it straight to the path. A leading
// backslash counts as a whole path too, as in a prefix written the DOS way. If getcwd fails,
// general words take the place of the directory.
std::string relativeNote(const std::string& path) {
  if (path.empty() || path.front() == '/' || path.front() == '\\') return {};
  char directory[4096];
  const std::string from = ::getcwd(directory, sizeof directory) != nullptr
                               ? std::string(directory)
                               : std::string("this check's working directory");
  return " (relative: checked from " + from + ", where the door must start)";
}

EnvironmentLookup processEnvironment() {
  return environmentValue;
}

CheckReport checkNode(const std::string& controlPath, const EnvironmentLookup& environment) {
  CheckReport report;
  // Root may write and open everything: permissions are found only for the door's own account.
  if (::geteuid() == 0)
    report.warn("account", "the check runs as root, who may read and write everything",
                "run it as the account the BBS runs the door as (sudo -u bbs quorvine-ctl check "
                "...)");
  auto control = checkControlFile(report, controlPath);
  if (!control) return report;
  DoorReplica door(*control);

  // The enum value doubles as the index into kFieldNames, so the two must keep the same order.
  for (ControlField field : directoryFields())
    checkDirectory(report, std::string(kFieldNames[static_cast<size_t>(field)]),
                   control->field(field));
  checkLogFiles(report, *control, environment);
  checkErrorFile(report, environment);
  auto caller = checkCallerData(report, door, *control);
  checkPort(report, door, *control, caller);
  checkPrograms(report, control->tapeDir(), control->driverDir(), environment);
  auto tapeNames = checkTape(report, environment);
  checkDownloadRoom(report, control->downloadDir(), environment);
  checkCommandLines(report, door, tapeNames);
  // Read last, after the caller-data, port and command-line steps have used the replica, so that
  // whatever it reported during them is included.
  for (const auto& line : door.reports()) report.warn("the door would report", line);
  return report;
}

}  // namespace quorvine::ctl
