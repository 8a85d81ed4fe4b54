#pragma once
// The command interpreter on Linux: $COMSPEC when set and not empty, else /bin/sh, started as
// `INTERPRETER -c LINE` with the door's standard input, output and error, and waited for. The
// interpreter gets SIGTERM when the door dies (the parent-death signal), and a door that leads
// neither its session nor its process group takes a group of its own (see the constructor), so
// that what it starts ends with it.

#include <string>

#include "platform/ProcessRunner.h"

namespace quorvine {

class PosixProcessRunner : public ProcessRunner {
 public:
  // Takes the door's own process group where that is safe, and makes sure the exit status of
  // the door's children can be read (SIGCHLD not ignored).
  PosixProcessRunner();

  int run(std::string_view commandLine, const Environment& environment = {}) override;
};

// The line as the POSIX shell should see it: the DOS null device ">nul" at its end (in any
// letter case) becomes ">/dev/null"; everything else is passed unchanged.
std::string withHostNullDevice(std::string_view commandLine);

}  // namespace quorvine
