#pragma once
// Starting a program from a test, the bench or the demo: one place that sets its standard
// descriptors, directory, environment and process group. A plain start is a posix_spawn; a
// child that must act before its exec (take another user, a session, a terminal) is a fork and
// an exec with that step in between.

#include <fcntl.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

using Settings = std::vector<std::pair<std::string, std::string>>;

// A standard descriptor of the child: this program's own, or /dev/null.
inline constexpr int kInherit = -1;
inline constexpr int kDevNull = -2;

struct SpawnOptions {
  Settings environment;  // set over this program's environment, after `removed`
  // Entries of this program's environment left out, each by the start of its NAME=value:
  // "TAPE=" for one variable, "QUORVINE_" for all of a family.
  std::vector<std::string> removed;
  std::string workDir;   // empty: this program's
  int input = kInherit;  // the child's 0, 1 and 2: a descriptor, kInherit or kDevNull
  int output = kInherit;
  int errors = kInherit;
  std::string errorFile;  // when set, the child's 2, opened with errorFileFlags and mode
  int errorFileFlags = O_WRONLY | O_CREAT | O_APPEND;
  mode_t errorFileMode = 0644;
  std::vector<std::pair<int, int>> handOn;  // (number in the child, descriptor here)
  bool ownGroup = false;                    // the child leads a process group of its own
  bool newSession = false;                  // the child leads a session of its own (setsid)
  bool closeOthers = true;                  // every other descriptor above 2 is closed
  // Runs in the child after the descriptors are set and before the exec (forces fork and exec);
  // it may call only what is safe after fork, and `_exit` when it fails.
  std::function<void()> beforeExec;
};

// Starts argv (argv[0] a path, or a name looked up on $PATH). Throws std::runtime_error when it
// cannot be started; a program that cannot be run ends with status 127.
pid_t spawn(const std::vector<std::string>& argv, const SpawnOptions& options = {});

// Waits for pid to end (interrupted waits are resumed) and returns its wait status.
int waitFor(pid_t pid);

// A wait status as a shell gives it: the exit status, or 128 plus the signal.
int exitCode(int status);

// Starts argv and waits for its end; returns its exit code as exitCode gives it.
int runToEnd(const std::vector<std::string>& argv, const SpawnOptions& options = {});

}  // namespace testsupport
