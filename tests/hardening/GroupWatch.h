#pragma once
// The process-group watcher: the hardening binary started as
//   hardening_tests --watch-group REPORT PROGRAM ARGS...
// runs PROGRAM (the door) as its child, hands it SIGHUP, SIGTERM and SIGINT, and once the door
// has ended writes REPORT: how the door ended and every process of the door's group, session or
// orphaned descendants that outlived it. The harness kills a door's group as soon as it sees the
// door end, so only something that waits inside the group can tell whether the door left
// anything behind.

#include <string>
#include <vector>

namespace hardening {

inline constexpr const char* kWatchGroupFlag = "--watch-group";

// The watcher's main; argv[1] is kWatchGroupFlag.
int watchGroupMain(int argc, char** argv);

struct WatchReport {
  bool written = false;  // false: the watcher itself was killed (the door never ended)
  bool exited = false;
  int exitStatus = -1;
  int signal = 0;
  std::vector<std::string> leftovers;  // "PID COMM" of each process that outlived the door
};

WatchReport readWatchReport(const std::string& path);

// The path of the running test binary, to start it as the watcher.
std::string selfExecutable();

}  // namespace hardening
