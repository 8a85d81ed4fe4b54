// The clocks behind every time-out and the log stamp.

#include <gtest/gtest.h>
#include <time.h>

#include "platform/posix/PosixClock.h"

namespace quorvine::testing {
namespace {

// Runs the real clock: a thousand monotonic readings may repeat but not decrease, and the local
// time must match localtime_r in year and month and stay within range.
TEST(PosixClock, MonotonicTimeNeverGoesBackAndLocalTimeIsInRange) {
  PosixClock clock;
  Instant previous = clock.now();
  for (int i = 0; i < 1000; ++i) {
    const Instant next = clock.now();
    EXPECT_GE(next, previous);
    previous = next;
  }
  const CalendarTime local = clock.localTime();
  const time_t seconds = ::time(nullptr);
  tm expected{};
  ::localtime_r(&seconds, &expected);
  // tm_year counts from 1900 and tm_mon from 0, hence the additions.
  EXPECT_EQ(local.year, expected.tm_year + 1900);
  EXPECT_EQ(local.month, expected.tm_mon + 1);
  EXPECT_GE(local.hundredths, 0);
  EXPECT_LE(local.hundredths, 99);
  EXPECT_LE(local.second, 59);
}

}  // namespace
}  // namespace quorvine::testing
