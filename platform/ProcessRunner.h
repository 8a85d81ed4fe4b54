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

// The variable that names the progress descriptor a watched program may write to.
inline constexpr const char* kProgressDescriptorVariable = "QUORVINE_PROGRESS_FD";

// What the door keeps an eye on while a program runs. The wait for the program also ends for a
// termination signal, a hang-up of the caller's line, input on the console, what the program
// writes on its progress descriptor, and once a second; after each the watch is asked whether
// the program is to be ended.
class RunWatch {
 public:
  virtual ~RunWatch() = default;
  // The caller's line (SerialDevice::pollHandle), watched for its hang-up only; -1 for none.
  virtual int lineHandle() { return -1; }
  // The console (Console::pollHandle), watched for input; -1 for none.
  virtual int keyboardHandle() { return -1; }
  // Whether the program gets a progress descriptor, the write end of a pipe whose number it
  // finds in QUORVINE_PROGRESS_FD.
  virtual bool wantsProgress() const { return false; }
  // What the program wrote on its progress descriptor since the last call, in pieces as they
  // came (not cut at line ends).
  virtual void progress(std::string_view /*bytes*/) {}
  // Asked after every wake: true ends the program and everything it started (SIGTERM, then
  // SIGKILL after a short grace) before run() returns. Asked once more when the program has
  // ended by itself, so that the watch learns of a signal or a hang-up that ended it.
  virtual bool endNow() = 0;
};

class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;
  // Runs the line through the interpreter with the door's standard input, output and error.
  // Returns the interpreter's exit status, or 128 plus the number of the signal that ended it.
  // Raises 7 when there is no memory to start it and 5 when it cannot be started otherwise.
  // The interpreter and what it starts do not outlive the door, however the door ends. With a
  // watch, the wait is one the watch can cut short (see RunWatch).
  virtual int run(std::string_view commandLine, const Environment& environment = {},
                  RunWatch* watch = nullptr) = 0;
  // Whether the sysop asked for the restore's progress on the screens (QUORVINE_PROGRESS=yes in
  // the door's environment).
  virtual bool progressShown() const { return false; }
};

}  // namespace quorvine
