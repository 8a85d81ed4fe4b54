#pragma once
// The process-group watcher: the hardening binary started as
//   hardening_tests --watch-group REPORT PROGRAM ARGS...
// runs PROGRAM (the door) as its child, hands it SIGHUP, SIGTERM and SIGINT, and once the door
// has ended writes REPORT: how the door ended and every process of the door's group, session or
// orphaned descendants that outlived it. The harness kills a door's group as soon as it sees the
// door end, so only something that waits inside the group can tell whether the door left
// anything behind.

#include <termios.h>

#include <string>
#include <vector>

namespace hardening {

inline constexpr const char* kWatchGroupFlag = "--watch-group";

// The watcher's main; argv[1] is kWatchGroupFlag.
int watchGroupMain(int argc, char** argv);

// One of the door's standard descriptors as the BBS sees it: the descriptor's status flags
// (fcntl F_GETFL, O_NONBLOCK and the rest, shared by everyone who holds that open file) and,
// for a terminal, its settings as terminalSettingsText gives them ("-" when they cannot be
// read, as after a hang-up; "none" when it is no terminal).
struct DescriptorState {
  int fd = -1;
  int flags = -1;
  std::string settings;
};

struct WatchReport {
  bool written = false;  // false: the watcher itself was killed (the door never ended)
  bool exited = false;
  int exitStatus = -1;
  int signal = 0;
  std::vector<std::string> leftovers;  // "PID COMM" of each process that outlived the door
  // Standard input, output and error before the door started and after it ended.
  std::vector<DescriptorState> stdioBefore, stdioAfter;
};

// A terminal's whole settings in one comparable line, as `stty -g` holds them: the four flag
// words, the line discipline, every control character and both speeds, in hexadecimal.
std::string terminalSettingsText(const termios& settings);

WatchReport readWatchReport(const std::string& path);

// The path of the running test binary, to start it as the watcher.
std::string selfExecutable();

}  // namespace hardening
