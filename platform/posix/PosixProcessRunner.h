#pragma once
// The command interpreter on Linux: $COMSPEC when set and not empty, else /bin/sh, started as
// `INTERPRETER -c LINE` with the door's standard input, output and error, and waited for.

#include <string>

#include "platform/ProcessRunner.h"

namespace quorvine {

class PosixProcessRunner : public ProcessRunner {
 public:
  void run(std::string_view commandLine) override;
};

// The line as the POSIX shell should see it: the DOS null device ">nul" at its end (in any
// letter case) becomes ">/dev/null"; everything else is passed unchanged.
std::string withHostNullDevice(std::string_view commandLine);

}  // namespace quorvine
