// The node check's directories and programs.

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ControlSettings.h"
#include "NodeChecks.h"
#include "include/ErrorNumbers.h"
#include "platform/posix/HostPath.h"
#include "platform/posix/PosixPathResolver.h"
#include "tools/dsz/DszEnvironment.h"

namespace quorvine::ctl {

namespace {

// The test for a regular file is needed because a directory passes X_OK as well, where it means
// permission to search. A link to a program counts, since stat follows it.
bool isExecutableFile(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

// The program the interpreter would start for `prefix` + `name`: under the prefix, resolved as
// the door resolves it, or on the search path when the prefix is empty.
void checkProgram(CheckReport& report, const std::string& field, const std::string& prefix,
                  const std::string& name, const EnvironmentLookup& environment) {
  // Exactly one finding is added under this subject, whichever way the search ends.
  const std::string subject = "program " + name;
  if (prefix.empty()) {
    const std::string searchPath = environment("PATH").value_or("");
    size_t start = 0;
    // For "/bin:/usr/bin" the first pass finds the colon at 4 and yields "/bin"; the second starts
    // at 5, finds none, takes the size 13 as its end and yields "/usr/bin". start is then 14 and
    // the loop stops. An unset PATH gives one empty entry, which is skipped, so the failure below
    // is reported.
    while (start <= searchPath.size()) {
      size_t colon = std::min(searchPath.find(':', start), searchPath.size());
      std::string dir = searchPath.substr(start, colon - start);
      start = colon + 1;
      if (dir.empty()) continue;
      if (isExecutableFile(dir + "/" + name)) {
        // The first match in PATH order wins, as it does when a command is started by name.
        report.pass(subject, field + " is empty: " + name + " is found on the search path as " +
                                 dir + "/" + name);
        return;
      }
    }
    report.fail(subject, field + " is empty and " + name + " is not on the search path",
                "set " + field + " to the directory that holds " + name);
    return;
  }
  std::string path;
  try {
    path = resolveDosPath(prefix + name);
  } catch (const DoorError&) {
    // The path could not be resolved, for instance because a directory in it is missing. The plain
    // spelling with "/" still gives the findings below a path to name.
    path = slashed(prefix) + name;
  }
  if (isExecutableFile(path)) {
    // Reached when something is there but is not a regular file or lacks execute permission, which
    // calls for other advice than a missing program.
    report.pass(subject, path + " is there and " + accountName() + " may run it");
  } else if (::access(path.c_str(), F_OK) == 0) {
    report.fail(subject, path + " is not a program " + accountName() + " may run",
                "make it executable (chmod 755 " + path + ")");
  } else {
    report.fail(subject, path + " does not exist",
                "set " + field + " to the directory that holds " + name +
                    " (the package puts it in /usr/libexec/quorvine/)");
  }
}

}  // namespace

// The file name only completes the path so that it can be resolved and its directory taken;
// nothing is opened. The "/" put back at the end lets callers join names directly. nullopt means
// the resolver refused the prefix.
std::optional<std::string> resolvedPrefix(const std::string& prefix) {
  try {
    return directoryOf(resolveDosPath(prefix + "quorvine.log")) + "/";
  } catch (const DoorError&) {
    return std::nullopt;
  }
}

// The effective user ID is the one looked up. An ID without a passwd entry, as can happen in a
// container, is given as "uid 1234".
std::string accountName() {
  if (const passwd* entry = ::getpwuid(::geteuid())) return entry->pw_name;
  return "uid " + std::to_string(::geteuid());
}

// The tests run in a fixed order: separator, resolving, then permissions on the directory found. A
// failure in the first two returns, since the later ones would examine the wrong directory or
// none. An empty prefix is valid and stands for the working directory.
void checkDirectory(CheckReport& report, const std::string& field, const std::string& prefix) {
  // The door joins names to the prefix with nothing between: without its separator the names
  // land beside the directory meant, and whatever else is wrong there follows from that.
  if (!prefix.empty() && prefix.back() != '/' && prefix.back() != '\\') {
    // A file name typical for the field makes the slip visible: downloadDir "/srv/dl" would give
    // "/srv/dlGAME.ZIP" instead of "/srv/dl/GAME.ZIP".
    const std::string example = field == "logDir"        ? "quorvine.log"
                                : field == "downloadDir" ? "GAME.ZIP"
                                : field == "tapeDir"     ? "tape"
                                                         : "dsz";
    report.fail(field,
                "\"" + prefix + "\" does not end in /: the door would use " + prefix + example +
                    ", not " + prefix + "/" + example,
                "add the trailing / (" + field + " = " + prefix + "/)");
    return;
  }
  // The file the door opens there shows which directory it lands in, found component by
  // component as the door finds it.
  std::string probe;
  try {
    probe = resolveDosPath(prefix + "quorvine.log");
  } catch (const DoorError& refused) {
    std::string text = "\"" + prefix + "\": a directory in it does not exist";
    // Only PathNotFound means a missing directory; any other refusal is shown with its error
    // number instead.
    if (refused.number() != err::PathNotFound)
      text = "\"" + prefix + "\" is not a path the door can use (error " +
             std::to_string(refused.number()) + ")";
    report.fail(field, text, "create it, or correct " + field);
    return;
  }
  const std::string dir = directoryOf(probe);
  // Log and download directories must accept new files; from the other two, programs are only
  // started, so being able to look into them is enough.
  const bool writeNeeded = field == "logDir" || field == "downloadDir";
  std::string where = "\"" + prefix + "\"";
  if (prefix.empty()) where = "empty: the door's working directory";
  // The resolved directory is added only when it differs by more than its slashes: "\srv\dl\"
  // found as /srv/dl adds nothing.
  if (!prefix.empty() && slashed(prefix) != dir + "/") where += " is " + dir;
  // This warning comes on top of the finding below; a relative prefix can still pass.
  if (const std::string note = relativeNote(prefix); !note.empty())
    report.warn(field, where + note, "give the whole path from /");
  if (!writeNeeded) {
    if (::access(dir.c_str(), X_OK) == 0)
      report.pass(field, where + " exists");
    else
      report.fail(field, where + ": " + accountName() + " may not look into it",
                  "give " + accountName() + " search permission on it");
    return;
  }
  // Creating a file in a directory takes both write and search permission, so W_OK alone would not
  // be enough.
  if (::access(dir.c_str(), W_OK | X_OK) == 0) {
    report.pass(field, where + " exists and " + accountName() + " may write in it");
  } else {
    report.fail(field, where + " is not writable by " + accountName(),
                "let " + accountName() + " write there (chown or chmod " + dir +
                    "), or run the door as its owner");
  }
}

void checkPrograms(CheckReport& report, const std::string& tapeDir, const std::string& driverDir,
                   const EnvironmentLookup& environment) {
  // Both directories may be empty, in which case checkProgram searches PATH.
  checkProgram(report, "tapeDir", tapeDir, "tape", environment);
  checkProgram(report, "driverDir", driverDir, "dsz", environment);
  // dsz looks for lrzsz's senders on its search path, which is the door's.
  const std::string searchPath = environment("PATH").value_or("");
  std::string found;
  // These are lrzsz's senders for ZMODEM, XMODEM and YMODEM. All three must be found; the first
  // one missing ends the loop, so a package that is not installed is reported once and not three
  // times.
  for (const char* sender : {"sz", "sx", "sb"}) {
    // The same executable test as for the door's programs is handed in, so both searches agree on
    // what counts as a program.
    auto program = dsz::findSender(sender, searchPath, isExecutableFile);
    if (!program) {
      report.fail("lrzsz",
                  std::string("dsz finds no ") + sender + " (nor l" + sender +
                      ") on the search path or in /usr/bin",
                  "install lrzsz (apt install lrzsz)");
      return;
    }
    found += (found.empty() ? "" : ", ") + *program;
  }
  // Reached only with all three found; the text lists them in the order of the loop, separated by
  // commas.
  report.pass("lrzsz", "dsz finds " + found);
}

}  // namespace quorvine::ctl
