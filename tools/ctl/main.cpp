// quorvine-ctl: writes the door's control file from readable settings, shows one, or checks a
// whole node as the door would run it.
//
//   quorvine-ctl [-o CONTROL-FILE] [SETTINGS-FILE]   write (settings from stdin without a file)
//   quorvine-ctl --show CONTROL-FILE                 print the fields of an existing file
//   quorvine-ctl check CONTROL-FILE                  check the node end to end

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "ControlSettings.h"
#include "NodeCheck.h"
#include "NodeChecks.h"
#include "platform/posix/ErrnoText.h"

namespace {

constexpr int kDone = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;

void printUsage(std::ostream& out) {
  out << "usage: quorvine-ctl [-o CONTROL-FILE] [SETTINGS-FILE]\n"
         "       quorvine-ctl --show CONTROL-FILE\n"
         "       quorvine-ctl check CONTROL-FILE\n"
         "       quorvine-ctl --help | --version\n"
         "\n"
         "Writes the door's 360-byte control file (default quorvine.ctl) from lines of\n"
         "name = value read from SETTINGS-FILE, or from standard input without one or with \"-\".\n"
         "Names: bbsName, commPort, commParams, logDir, downloadDir, driverDir, tapeDir,\n"
         "callerDataPath, bbsType, lockedSpeed. Lines beginning with # are comments.\n"
         "Each value holds at most 36 bytes and no control characters. Nothing is written\n"
         "when a value is refused; an existing control file is then left as it was.\n"
         "\n"
         "--show prints the fields of a control file as settings lines, then # lines for\n"
         "anything the door would refuse or misread.\n"
         "\n"
         "check looks at the node as the door would run it with this environment and account:\n"
         "the fields, the directories, the caller-data file, the port's device, tape and dsz,\n"
         "lrzsz, $TAPE and its catalogue, the command lines. One line per check: passed,\n"
         "warned or failed, with what to do.\n"
         "\n"
         "Exit status: 0 written, shown without problems, or checked without a failure;\n"
         "1 refused, not readable or not writable, a problem shown, a check failed; 2 usage.\n";
}

// Returns the exit status so that callers can print the mistake and leave in one statement.
int usageError(const std::string& mistake) {
  std::cerr << "quorvine-ctl: " << mistake << "\n"
            << "Try \"quorvine-ctl --help\" for the usage.\n";
  return kUsage;
}

// Reads standard input for an empty path or "-", which also lets --show take a record from a pipe.
// False means the file could not be opened. An empty file is no failure: it gives true and an
// empty string, and the callers judge the content.
bool readAll(const std::string& path, std::string& out) {
  std::ostringstream buffer;
  if (path.empty() || path == "-") {
    buffer << std::cin.rdbuf();
  } else {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    buffer << in.rdbuf();
  }
  out = buffer.str();
  return true;
}

// Written beside the target and renamed over it, so a door never reads half a control file.
bool writeAtomically(const std::string& path, const std::string& bytes) {
  // The temporary file sits in the target's own directory because rename can replace a file in one
  // step only within a single file system. mkstemp overwrites the six X characters in place, so it
  // needs the string's own buffer.
  std::string temp = path + ".tmp-XXXXXX";
  int fd = mkstemp(temp.data());
  if (fd < 0) return false;
  // mkstemp makes the file readable by its owner alone, so the mode is widened for a door running
  // under another account. A short write counts as a failure. fsync comes before the rename so
  // that the new name does not appear ahead of its data after a crash.
  bool ok = fchmod(fd, 0644) == 0 &&
            write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
            fsync(fd) == 0;
  // close stands first in the expression so that the descriptor is released even when an earlier
  // step failed.
  ok = close(fd) == 0 && ok;
  if (ok && rename(temp.c_str(), path.c_str()) == 0) return true;
  // unlink may change errno, which writeControlFile prints after this returns.
  int saved = errno;
  unlink(temp.c_str());
  errno = saved;
  return false;
}

int show(const std::string& path) {
  std::string record;
  if (!readAll(path, record)) {
    std::cerr << "quorvine-ctl: cannot read " << path << ": " << quorvine::errnoText(errno) << "\n";
    return kFailed;
  }
  std::cout << quorvine::ctl::describeRecord(record);
  // The length is tested apart from the fields, because a file of 359 bytes could still have
  // fields without a problem. Bytes beyond 360 do not affect the exit status.
  const bool problems =
      record.size() < 360 ||
      !quorvine::ctl::settingsProblems(quorvine::ctl::settingsFromRecord(record)).empty();
  return problems ? kFailed : kDone;
}

int check(const std::string& path) {
  auto report = quorvine::ctl::checkNode(path, quorvine::ctl::processEnvironment());
  std::cout << report.format();
  // Warnings leave the status at 0; only a failed line makes it 1. A control file that cannot be
  // read is one of those lines, so it needs no handling of its own here.
  return report.anyFailed() ? kFailed : kDone;
}

// Every line of a multi-line message under the program's name and the source's.
void report(const std::string& source, const std::string& kind, const std::string& message) {
  std::istringstream lines(message);
  for (std::string line; std::getline(lines, line);)
    std::cerr << "quorvine-ctl: " << source << ": " << kind << line << "\n";
}

// The directories as this machine has them, where the door would find them in another form.
void noteResolvedDirectories(const std::string& source, const quorvine::ctl::Settings& settings) {
  // Purely informative: a prefix that is empty or does not resolve is passed over, and the control
  // file is written all the same.
  for (auto field : quorvine::ctl::directoryFields()) {
    const std::string& prefix = settings.values[static_cast<size_t>(field)];
    if (prefix.empty()) continue;
    auto found = quorvine::ctl::resolvedPrefix(prefix);
    // The resolved form ends in "/", so a prefix given without one is compared both ways. /srv/bbs
    // found as /srv/bbs/ gives no note, while /srv/BBS found as /srv/bbs/ does.
    if (found && *found != prefix && *found != prefix + "/")
      report(source, "note: ",
             std::string(quorvine::ctl::kFieldNames[static_cast<size_t>(field)]) + " " + prefix +
                 " is " + *found + " on this machine");
  }
}

int writeControlFile(const std::string& input, const std::string& output) {
  const std::string source = input.empty() || input == "-" ? "stdin" : input;
  std::string text;
  if (!readAll(input, text)) {
    std::cerr << "quorvine-ctl: cannot read " << input << ": " << quorvine::errnoText(errno)
              << "\n";
    return kFailed;
  }
  try {
    // Parsing and building come before the write, so a refused value leaves an existing file
    // untouched and the "nothing written" message below holds true. Warnings are printed but do
    // not stop the write.
    auto settings = quorvine::ctl::parseSettings(text);
    std::string record = quorvine::ctl::buildRecord(settings);
    for (const auto& warning : quorvine::ctl::settingsWarnings(settings))
      report(source, "warning: ", warning);
    noteResolvedDirectories(source, settings);
    if (!writeAtomically(output, record)) {
      std::cerr << "quorvine-ctl: cannot write " << output << ": " << quorvine::errnoText(errno)
                << "\n";
      return kFailed;
    }
  } catch (const quorvine::ctl::SettingsError& refused) {
    report(source, "", refused.what());
    std::cerr << "quorvine-ctl: nothing written\n";
    return kFailed;
  }
  return kDone;
}

// The one CONTROL-FILE that --show and check take.
int withControlFile(const std::vector<std::string>& rest, const std::string& what,
                    int (*action)(const std::string&)) {
  // Whatever follows the command word is counted as a file, options included, so "--show -o FILE"
  // is refused for having two.
  if (rest.empty()) return usageError(what + " needs a CONTROL-FILE");
  if (rest.size() > 1)
    return usageError(what + " takes one CONTROL-FILE, not also \"" + rest[1] + "\"");
  return action(rest[0]);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // Alone at a terminal it would wait for settings typed in: the sysop wants the usage.
  if (args.empty() && isatty(STDIN_FILENO) == 1) {
    printUsage(std::cerr);
    return kUsage;
  }
  // These words act only in first place, where they decide the whole run. Later on the line, the
  // loop below answers them with a usage error.
  if (!args.empty()) {
    const std::string& first = args[0];
    std::vector<std::string> rest(args.begin() + 1, args.end());
    if (first == "-h" || first == "--help") {
      printUsage(std::cout);
      return kDone;
    }
    if (first == "--version") {
      std::cout << "quorvine-ctl (Reelfetch) " << QUORVINE_VERSION << "\n";
      return kDone;
    }
    if (first == "--show") return withControlFile(rest, "--show", show);
    if (first == "check") return withControlFile(rest, "check", check);
  }
  std::string output = "quorvine.ctl";
  std::string input;
  // Kept apart from input because an empty argument is also a given file name, so testing
  // input.empty() would let a second name through.
  bool inputGiven = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "-o") {
      if (i + 1 == args.size()) return usageError("-o needs a CONTROL-FILE");
      // Takes the next argument as it stands, even one beginning with "-", and steps over it. When
      // -o is repeated, the last one counts.
      output = args[++i];
    } else if (arg == "--show" || arg == "check") {
      return usageError(arg + " comes first, alone with its CONTROL-FILE");
    } else if (arg == "--help" || arg == "--version" || arg == "-h") {
      return usageError(arg + " goes alone");
    } else if (arg != "-" && arg[0] == '-') {
      // A lone "-" does not come here: it is taken as the settings file and means standard input.
      return usageError("unknown option \"" + arg + "\"");
    } else if (inputGiven) {
      return usageError("one SETTINGS-FILE only: \"" + input + "\" and \"" + arg + "\"");
    } else {
      input = arg;
      inputGiven = true;
    }
  }
  return writeControlFile(input, output);
}
