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

int usage() {
  std::cerr << "usage: quorvine-ctl [-o CONTROL-FILE] [SETTINGS-FILE]\n"
               "       quorvine-ctl --show CONTROL-FILE\n"
               "settings are lines of name = value, with the names bbsName, commPort,\n"
               "commParams, logDir, downloadDir, driverDir, tapeDir, callerDataPath,\n"
               "bbsType and lockedSpeed; each value holds at most 36 bytes.\n";
  return 2;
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

}  // namespace

int main(int argc, char** argv) {
  std::string output = "quorvine.ctl";
  std::string input;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--show" && i + 1 < argc) {
      std::string record;
      if (!readAll(argv[i + 1], record)) {
        std::cerr << "quorvine-ctl: cannot read " << argv[i + 1] << ": " << strerror(errno) << "\n";
        return 1;
      }
      std::cout << quorvine::ctl::describeRecord(record);
      return 0;
    }
    if (arg == "-o" && i + 1 < argc) {
      output = argv[++i];
    } else if (arg == "-h" || arg == "--help") {
      return usage();
    } else if (input.empty() && (arg == "-" || arg[0] != '-')) {
      input = arg;
    } else {
      return usage();
    }
  }
  std::string text;
  if (!readAll(input, text)) {
    std::cerr << "quorvine-ctl: cannot read " << input << ": " << strerror(errno) << "\n";
    return 1;
  }
  try {
    std::string record = quorvine::ctl::buildRecord(quorvine::ctl::parseSettings(text));
    if (!writeAtomically(output, record)) {
      std::cerr << "quorvine-ctl: cannot write " << output << ": " << strerror(errno) << "\n";
      return 1;
    }
  } catch (const std::exception& e) {
    std::cerr << "quorvine-ctl: " << (input.empty() ? "stdin" : input) << ": " << e.what() << "\n";
    return 1;
  }
  return 0;
}
