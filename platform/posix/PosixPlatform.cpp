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

}  // namespace

// Members are built in this order and torn down in reverse: the signal handlers are in place
// before the console goes raw, and the console is restored before they are removed, so a
// signal at any moment finds a way out that leaves the terminal as it was.
struct PosixPlatform::Parts {
  explicit Parts(std::string commandTail)
      : platform{clock,  files,   console,     serialDevices,         processes,
                 waiter, signals, diagnostics, std::move(commandTail)} {}

  PosixSignals signals;
  PosixDiagnostics diagnostics;
  PosixClock clock;
  PosixFileSystem files;
  PosixSerialDevices serialDevices;
  PosixConsole console{serialDevices.anyPortIsStdio()};
  PosixProcessRunner processes;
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
