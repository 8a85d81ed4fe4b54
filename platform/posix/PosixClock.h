#pragma once
// The Linux clocks: CLOCK_MONOTONIC for every time-out (so wall-clock steps never stretch or cut
// a wait short), the local wall-clock time for the log stamp.

#include "platform/Clock.h"

namespace quorvine {

class PosixClock : public Clock {
 public:
  Instant now() const override;
  CalendarTime localTime() const override;
};

}  // namespace quorvine
