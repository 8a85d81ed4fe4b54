#pragma once
// The one place where the door blocks: until the console or a serial device may have something,
// a serial device may take more output, a termination signal arrived, or the deadline passed.
// Early returns are allowed; callers look again and wait again.

#include <optional>

#include "Clock.h"

namespace quorvine {

class Console;
class SerialDevice;

struct WaitFor {
  bool consoleInput = false;
  SerialDevice* serialInput = nullptr;
  SerialDevice* serialOutput = nullptr;
};

class Waiter {
 public:
  virtual ~Waiter() = default;
  virtual void wait(const WaitFor& what, std::optional<Instant> deadline) = 0;
};

}  // namespace quorvine
