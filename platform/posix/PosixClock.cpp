/*
 * Reads the kernel's monotonic and real-time clocks as single durations; a wall reading keeps its
 * nanoseconds until it is broken down into local calendar fields, where it is rounded.
 */
#include "PosixClock.h"

#include <time.h>

namespace quorvine {

Instant PosixClock::now() const {
  timespec reading{};
  ::clock_gettime(CLOCK_MONOTONIC, &reading);
  return std::chrono::seconds(reading.tv_sec) + std::chrono::nanoseconds(reading.tv_nsec);
}

WallReading PosixClock::wallReading() const {
  timespec reading{};
  ::clock_gettime(CLOCK_REALTIME, &reading);
  return {std::chrono::seconds(reading.tv_sec) + std::chrono::nanoseconds(reading.tv_nsec)};
}

CalendarTime PosixClock::localTimeAt(WallReading reading) const {
  // Floor, not truncation, keeps the remainder non-negative before the epoch: -0.25 s becomes -1 s
  // plus 750,000,000 ns, which then rounds to 0.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(reading.sinceEpoch);
  timespec parts{};
  parts.tv_sec = static_cast<time_t>(seconds.count());
  parts.tv_nsec = static_cast<long>((reading.sinceEpoch - seconds).count());
  return localTimeToNearestSecond(parts);
}

CalendarTime localTimeToNearestSecond(timespec reading) {
  // Half a second rounds up: 23:59:59.5 becomes 00:00:00 of the next day.
  const time_t seconds = reading.tv_sec + (reading.tv_nsec >= 500'000'000 ? 1 : 0);
  tm local{};
  ::localtime_r(&seconds, &local);
  CalendarTime time;
  time.year = local.tm_year + 1900;
  time.month = local.tm_mon + 1;
  time.day = local.tm_mday;
  time.hour = local.tm_hour;
  time.minute = local.tm_min;
  // A leap second (60) would put the stamp out of its two-digit range.
  time.second = local.tm_sec > 59 ? 59 : local.tm_sec;
  return time;
}

}  // namespace quorvine
