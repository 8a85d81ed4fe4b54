#include "PosixPlatform.h"

#include "PosixClock.h"
#include "PosixConsole.h"
#include "PosixDiagnostics.h"
#include "PosixFileSystem.h"
#include "PosixProcessRunner.h"
#include "PosixSerialDevices.h"
#include "PosixSignals.h"
#include "PosixWaiter.h"

namespace quorvine {

namespace {

std::string commandTailOf(int argc, char** argv) {
  std::string tail;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) tail += ' ';
    tail += argv[i];
  }
  return tail;
}

// Standard error may be the caller's line: a table entry is the door's standard input and output,
// or names the file standard error is.
bool standardErrorMayBeCallerLine(const PosixSerialDevices& devices) {
  return devices.anyPortIsStdio() || isAnyOf(identityOf(2), devices.possibleCallerFiles());
}

}  // namespace

// Members are built in this order and torn down in reverse: the device table notes the
// descriptors the door was given before anything else opens one; the signal handlers are in
// place before the console goes raw, and the console is restored before they are removed, so a
// signal at any moment finds a way out that leaves the terminal as it was.
struct PosixPlatform::Parts {
  explicit Parts(std::string commandTail)
      : platform{clock,  files,   console,     serialDevices,         processes,
                 waiter, signals, diagnostics, std::move(commandTail)} {
    serialDevices.useDiagnostics(diagnostics);
    // Once the control file has named the caller's port, the console and standard error know
    // whether they are its line.
    serialDevices.onCallerLine([this](const CallerLineFiles& line) {
      console.callerLineChosen(line.files);
      diagnostics.callerLineChosen(line.standardIo ||
                                   isAnyOf(diagnostics.givenStandardError(), line.files));
    });
  }

  PosixSerialDevices serialDevices;
  PosixSignals signals;
  PosixDiagnostics diagnostics{standardErrorMayBeCallerLine(serialDevices)};
  PosixClock clock;
  PosixFileSystem files;
  PosixConsole console{serialDevices.possibleCallerFiles()};
  PosixProcessRunner processes{&signals};
  PosixWaiter waiter{console, clock, signals};
  Platform platform;
};

PosixPlatform::PosixPlatform(int argc, char** argv)
    : parts_(std::make_unique<Parts>(commandTailOf(argc, argv))) {}

PosixPlatform::~PosixPlatform() = default;

Platform& PosixPlatform::platform() {
  return parts_->platform;
}

}  // namespace quorvine
