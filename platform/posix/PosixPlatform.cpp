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
bool standardErrorMayBeCallerLine(const PosixSerialDevices& devices,
                                  const std::vector<FileIdentity>& callerFiles) {
  return devices.anyPortIsStdio() || isAnyOf(identityOf(2), callerFiles);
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
  // What the device table's entries may be, looked up once for the console and standard error.
  const std::vector<FileIdentity> callerFiles{serialDevices.possibleCallerFiles()};
  PosixSignals signals;
  PosixDiagnostics diagnostics{standardErrorMayBeCallerLine(serialDevices, callerFiles)};
  PosixClock clock;
  PosixFileSystem files;
  PosixConsole console{callerFiles};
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
