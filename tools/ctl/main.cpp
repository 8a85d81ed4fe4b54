// quorvine-ctl: writes the door's control file from readable settings, or shows one.
//
//   quorvine-ctl [-o CONTROL-FILE] [SETTINGS-FILE]   write (settings from stdin without a file)
//   quorvine-ctl --show CONTROL-FILE                 print the fields of an existing file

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

#include "ControlSettings.h"

namespace {

constexpr int kDone = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;

void printUsage(std::ostream& out) {
  out << "usage: quorvine-ctl [-o CONTROL-FILE] [SETTINGS-FILE]\n"
         "       quorvine-ctl --show CONTROL-FILE\n"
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
         "Exit status: 0 written or shown, 1 refused or not readable or not writable, 2 usage.\n";
}

int usage() {
  printUsage(std::cerr);
  return kUsage;
}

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
  std::string temp = path + ".tmp-XXXXXX";
  int fd = mkstemp(temp.data());
  if (fd < 0) return false;
  bool ok = fchmod(fd, 0644) == 0 &&
            write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
            fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  if (ok && rename(temp.c_str(), path.c_str()) == 0) return true;
  int saved = errno;
  unlink(temp.c_str());
  errno = saved;
  return false;
}

int show(const std::string& path) {
  std::string record;
  if (!readAll(path, record)) {
    std::cerr << "quorvine-ctl: cannot read " << path << ": " << strerror(errno) << "\n";
    return kFailed;
  }
  std::cout << quorvine::ctl::describeRecord(record);
  return kDone;
}

// Every line of a multi-line message under the program's name and the source's.
void report(const std::string& source, const std::string& kind, const std::string& message) {
  std::istringstream lines(message);
  for (std::string line; std::getline(lines, line);)
    std::cerr << "quorvine-ctl: " << source << ": " << kind << line << "\n";
}

int writeControlFile(const std::string& input, const std::string& output) {
  const std::string source = input.empty() || input == "-" ? "stdin" : input;
  std::string text;
  if (!readAll(input, text)) {
    std::cerr << "quorvine-ctl: cannot read " << input << ": " << strerror(errno) << "\n";
    return kFailed;
  }
  try {
    auto settings = quorvine::ctl::parseSettings(text);
    std::string record = quorvine::ctl::buildRecord(settings);
    for (const auto& warning : quorvine::ctl::settingsWarnings(settings))
      report(source, "warning: ", warning);
    if (!writeAtomically(output, record)) {
      std::cerr << "quorvine-ctl: cannot write " << output << ": " << strerror(errno) << "\n";
      return kFailed;
    }
  } catch (const quorvine::ctl::SettingsError& refused) {
    report(source, "", refused.what());
    std::cerr << "quorvine-ctl: nothing written\n";
    return kFailed;
  }
  return kDone;
}

}  // namespace

int main(int argc, char** argv) {
  std::string output = "quorvine.ctl";
  std::string input;
  bool inputGiven = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--show") {
      if (argc != i + 2 || i != 1) return usage();
      return show(argv[i + 1]);
    }
    if (arg == "-o" && i + 1 < argc) {
      output = argv[++i];
    } else if (arg == "-h" || arg == "--help") {
      printUsage(std::cout);
      return kDone;
    } else if (!inputGiven && (arg == "-" || arg[0] != '-')) {
      input = arg;
      inputGiven = true;
    } else {
      return usage();
    }
  }
  return writeControlFile(input, output);
}
