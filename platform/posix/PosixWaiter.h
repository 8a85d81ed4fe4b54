#pragma once
// The door's one blocking point on Linux: ppoll() on the console, the serial device, the
// termination self-pipe and the nearest deadline.

#include "PosixSignals.h"
#include "platform/Console.h"
#include "platform/Waiter.h"

namespace quorvine {

class PosixWaiter : public Waiter {
 public:
  PosixWaiter(Console& console, const Clock& clock, PosixSignals& signals);
  ~PosixWaiter() override;
  PosixWaiter(const PosixWaiter&) = delete;
  PosixWaiter& operator=(const PosixWaiter&) = delete;

  // Returns on any readiness, a signal, or the deadline; a deadline already past returns at
  // once. Without a deadline and with termination already requested there is nothing left to
  // wait for, so it returns at once as well. Inputs it watched and found empty are noted as
  // such (DoorWaits.h), so that the reads after it skip them.
  void wait(const WaitFor& what, std::optional<Instant> deadline) override;

 private:
  Console& console_;
  const Clock& clock_;
  PosixSignals& signals_;
};

}  // namespace quorvine
