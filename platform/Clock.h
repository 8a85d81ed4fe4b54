#pragma once
// Time as the door sees it: a monotonic instant for every time-out, and the local calendar time,
// to the nearest second, for the log stamp.

#include <chrono>

namespace quorvine {

// Nanoseconds on the monotonic clock since an arbitrary origin.
using Instant = std::chrono::nanoseconds;

struct CalendarTime {
  int year = 0;    // four digits, e.g. 1999
  int month = 0;   // 1 to 12
  int day = 0;     // 1 to 31
  int hour = 0;    // 0 to 23
  int minute = 0;  // 0 to 59
  int second = 0;  // 0 to 59
};

// A reading of the wall clock, made a calendar time when it is needed (the first conversion
// reads the time zone).
struct WallReading {
  std::chrono::nanoseconds sinceEpoch{0};
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual Instant now() const = 0;
  virtual WallReading wallReading() const = 0;
  // Half a second or more counts as the next second, and so the next day at midnight.
  virtual CalendarTime localTimeAt(WallReading reading) const = 0;
  CalendarTime localTime() const { return localTimeAt(wallReading()); }
};

}  // namespace quorvine
