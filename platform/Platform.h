#pragma once
// Everything the door takes from the host, as references to narrow interfaces.

#include <string>

#include "Clock.h"
#include "Console.h"
#include "Diagnostics.h"
#include "FileSystem.h"
#include "ProcessRunner.h"
#include "SerialDevice.h"
#include "Signals.h"
#include "Waiter.h"

namespace quorvine {

struct Platform {
  Clock& clock;
  FileSystem& files;
  Console& console;
  SerialDevices& serial;
  ProcessRunner& processes;
  Waiter& waiter;
  Signals& signals;
  Diagnostics& diagnostics;
  std::string commandTail;  // the arguments joined by single blanks, as given
};

}  // namespace quorvine
