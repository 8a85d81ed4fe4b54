#pragma once
// The Linux clocks: CLOCK_MONOTONIC for every time-out (so wall-clock steps never stretch or cut
// a wait short), the local wall-clock time for the log stamp.

#include <time.h>

#include "platform/Clock.h"

namespace quorvine {

class PosixClock : public Clock {
 public:
  Instant now() const override;
  WallReading wallReading() const override;
  CalendarTime localTimeAt(WallReading reading) const override;
};

// The local calendar time of a CLOCK_REALTIME reading, rounded to the nearest second before it is
// broken down, so that the calendar does every carry.
CalendarTime localTimeToNearestSecond(timespec reading);

}  // namespace quorvine
