/*
 * Reads the two system clocks and converts their results to the program's own time types.
 */
#include "PosixClock.h"

#include <time.h>

namespace quorvine {

Instant PosixClock::now() const {
  timespec reading{};
  ::clock_gettime(CLOCK_MONOTONIC, &reading);
  // The starting point is arbitrary, so only differences between two readings mean anything.
  return std::chrono::seconds(reading.tv_sec) + std::chrono::nanoseconds(reading.tv_nsec);
}

CalendarTime PosixClock::localTime() const {
  timespec reading{};
  ::clock_gettime(CLOCK_REALTIME, &reading);
  tm local{};
  ::localtime_r(&reading.tv_sec, &local);
  CalendarTime time;
  time.year = local.tm_year + 1900;
  time.month = local.tm_mon + 1;
  time.day = local.tm_mday;
  time.hour = local.tm_hour;
  time.minute = local.tm_min;
  // A leap second (60) would put the stamp out of its two-digit range.
  time.second = local.tm_sec > 59 ? 59 : local.tm_sec;
  // Cut off, not rounded: 987,654,321 ns gives 98, and the result stays within 0 to 99.
  time.hundredths = static_cast<int>(reading.tv_nsec / 10'000'000);
  return time;
}

}  // namespace quorvine
