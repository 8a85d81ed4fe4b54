#pragma once
// The command interpreter on Linux: $COMSPEC when set and not empty, else /bin/sh, started as
// `INTERPRETER -c LINE` with the door's standard input, output and error, and waited for. The
// interpreter gets SIGTERM when the door dies (the parent-death signal), and a door that leads
// neither its session nor its process group takes a group of its own (see the constructor), so
// that what it starts ends with it. Programs the interpreter leaves running when it ends are
// adopted (the door is their subreaper) and seen out before run() returns. A watched run waits
// in poll() on the program's end (a pidfd), the signal self-pipe, the caller's line, the
// console and the progress pipe, so that the watch can end the program at once.

#include <string>

#include "platform/ProcessRunner.h"

namespace quorvine {

class PosixSignals;

class PosixProcessRunner : public ProcessRunner {
 public:
  // Takes the door's own process group where that is safe, makes sure the exit status of the
  // door's children can be read (SIGCHLD not ignored), and adopts the programs they leave.
  // `signals` wakes a watched run when a termination signal arrives; none leaves that to the
  // once-a-second look.
  explicit PosixProcessRunner(PosixSignals* signals = nullptr);

  int run(std::string_view commandLine, const Environment& environment = {},
          RunWatch* watch = nullptr) override;
  bool progressShown() const override { return progressShown_; }

 private:
  PosixSignals* signals_;
  bool progressShown_;
};

// The line as the POSIX shell should see it: the DOS null device ">nul" at its end (in any
// letter case) becomes ">/dev/null"; everything else is passed unchanged.
std::string withHostNullDevice(std::string_view commandLine);

}  // namespace quorvine
