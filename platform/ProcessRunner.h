#pragma once
// The command interpreter: runs one command line and waits for it. The exit status is not read.

#include <string_view>

namespace quorvine {

class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;
  // Runs the line through the interpreter with the door's standard input, output and error.
  // Raises 7 when there is no memory to start it and 5 when it cannot be started otherwise.
  virtual void run(std::string_view commandLine) = 0;
};

}  // namespace quorvine
