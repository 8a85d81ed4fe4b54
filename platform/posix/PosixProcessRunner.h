#pragma once
// The command interpreter on Linux: $COMSPEC when set and not empty, else /bin/sh, started as
// `INTERPRETER -c LINE` with the door's standard input, output and error, and waited for. The
// interpreter gets SIGTERM when the door dies (the parent-death signal), and a door that leads
// neither its session nor its process group takes a group of its own (see the constructor), so
// that what it starts ends with it. Programs the interpreter leaves running when it ends are
// adopted (the door is their subreaper) and seen out before run() returns.

#include <string>

#include "platform/ProcessRunner.h"

namespace quorvine {

class PosixProcessRunner : public ProcessRunner {
 public:
  // Takes the door's own process group where that is safe, makes sure the exit status of the
  // door's children can be read (SIGCHLD not ignored), and adopts the programs they leave.
  PosixProcessRunner();

  int run(std::string_view commandLine, const Environment& environment = {}) override;
};

// The line as the POSIX shell should see it: the DOS null device ">nul" at its end (in any
// letter case) becomes ">/dev/null"; everything else is passed unchanged.
std::string withHostNullDevice(std::string_view commandLine);

}  // namespace quorvine
