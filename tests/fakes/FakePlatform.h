/*
 * Gives a test a complete Platform whose parts it can script beforehand and inspect afterwards.
 */
#pragma once
// Every fake in one place, wired into a Platform.

#include "FakeClock.h"
#include "FakeConsole.h"
#include "FakeDiagnostics.h"
#include "FakeFileSystem.h"
#include "FakeProcessRunner.h"
#include "FakeSerial.h"
#include "FakeWaiter.h"
#include "platform/Platform.h"

namespace quorvine::testing {

class FakeSignals : public Signals {
 public:
  bool terminationRequested() const override { return requested; }
  bool requested = false;
};

struct FakePlatform {
  FakeClock clock;
  FakeFileSystem files;
  FakeConsole console;
  FakeSerialDevices serial;
  FakeProcessRunner processes;
  FakeWaiter waiter{clock};
  FakeSignals signals;
  FakeDiagnostics diagnostics;
  // Members are built in declaration order, so this stays below the fakes it is built from, as
  // waiter stays below clock.
  Platform platform{clock, files, console, serial, processes, waiter, signals, diagnostics, ""};
};

}  // namespace quorvine::testing
