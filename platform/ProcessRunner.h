#pragma once
// The command interpreter: runs one command line with some variables added to the door's own
// environment, waits for it, and says how it ended.

#include <string>
#include <string_view>
#include <vector>

namespace quorvine {

struct EnvironmentVariable {
  std::string name;
  std::string value;
};
// Variables the program gets besides the door's own; each replaces one of the same name.
using Environment = std::vector<EnvironmentVariable>;

class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;
  // Runs the line through the interpreter with the door's standard input, output and error.
  // Returns the interpreter's exit status, or 128 plus the number of the signal that ended it.
  // Raises 7 when there is no memory to start it and 5 when it cannot be started otherwise.
  // The interpreter and what it starts do not outlive the door, however the door ends.
  virtual int run(std::string_view commandLine, const Environment& environment = {}) = 0;
};

}  // namespace quorvine
