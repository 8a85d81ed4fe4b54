// The clocks behind every time-out and the log stamp.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <optional>
#include <string>
#include <tuple>

#include "platform/posix/PosixClock.h"

namespace quorvine::testing {
namespace {

TEST(PosixClock, MonotonicTimeNeverGoesBackAndLocalTimeIsInRange) {
  PosixClock clock;
  Instant previous = clock.now();
  for (int i = 0; i < 1000; ++i) {
    const Instant next = clock.now();
    // Equal readings are allowed, since two calls may fall within the clock's resolution.
    EXPECT_GE(next, previous);
    previous = next;
  }
  const CalendarTime local = clock.localTime();
  const time_t seconds = ::time(nullptr);
  tm expected{};
  ::localtime_r(&seconds, &expected);
  // A tm counts years from 1900 and months from 0, so March 1992 is held as 92 and 2.
  EXPECT_EQ(local.year, expected.tm_year + 1900);
  EXPECT_EQ(local.month, expected.tm_mon + 1);
  EXPECT_LE(local.second, 59);
}

// The reading's second is rounded before the calendar breaks it down, so half a second before
// midnight carries into the next day, month and year as the calendar has them.
struct RoundingCase {
  const char* name;
  const char* utc;  // the reading's whole second, as date -u prints it
  long nanoseconds;
  CalendarTime expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its raw
// bytes.
void PrintTo(const RoundingCase& c, std::ostream* out) {
  *out << c.name;
}

class LocalTimeToNearestSecond : public ::testing::TestWithParam<RoundingCase> {
 protected:
  // The cases are written in UTC but the function under test gives local time, so the zone is set
  // to UTC for both to agree. The old value is copied first, because setenv may invalidate the
  // pointer from getenv.
  void SetUp() override {
    if (const char* tz = getenv("TZ")) savedTz_ = tz;
    setenv("TZ", "UTC0", 1);
    tzset();
  }
  void TearDown() override {
    // An empty optional means TZ was unset, which differs from an empty TZ, so it is unset again.
    // The tzset that follows makes the C library take up the restored zone.
    if (savedTz_)
      setenv("TZ", savedTz_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  std::optional<std::string> savedTz_;
};

// timegm reads the fields as UTC whatever TZ says. The tm starts zeroed because strptime sets only
// the fields its format names.
time_t utcSeconds(const char* text) {
  tm broken{};
  strptime(text, "%Y-%m-%d %H:%M:%S", &broken);
  return timegm(&broken);
}

TEST_P(LocalTimeToNearestSecond, CarriesThroughTheCalendar) {
  const timespec reading{utcSeconds(GetParam().utc), GetParam().nanoseconds};
  const CalendarTime got = localTimeToNearestSecond(reading);
  const CalendarTime& want = GetParam().expected;
  // Ties all six fields into tuples, so one comparison covers the whole date and time.
  EXPECT_EQ(std::tie(got.year, got.month, got.day, got.hour, got.minute, got.second),
            std::tie(want.year, want.month, want.day, want.hour, want.minute, want.second));
}

// The cases sit on both sides of the half: 499'999'999 ns keeps second 27 and 500'000'000 makes it
// 28. The February cases cover a leap year (1992), a common year (1993) and a century divisible by
// 400 (2000). The case names become test names, so they must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Cases, LocalTimeToNearestSecond,
    ::testing::Values(
        RoundingCase{"BelowHalf", "1992-03-05 14:03:27", 499'999'999, {1992, 3, 5, 14, 3, 27}},
        RoundingCase{"Half", "1992-03-05 14:03:27", 500'000'000, {1992, 3, 5, 14, 3, 28}},
        RoundingCase{"IntoTheHour", "1992-03-05 09:59:59", 990'000'000, {1992, 3, 5, 10, 0, 0}},
        RoundingCase{"NoCarry", "1992-03-05 23:59:59", 490'000'000, {1992, 3, 5, 23, 59, 59}},
        RoundingCase{"NextDay", "1992-03-05 23:59:59", 500'000'000, {1992, 3, 6, 0, 0, 0}},
        RoundingCase{"NextMonth", "1992-04-30 23:59:59", 500'000'000, {1992, 5, 1, 0, 0, 0}},
        RoundingCase{"NextYear", "1999-12-31 23:59:59", 500'000'000, {2000, 1, 1, 0, 0, 0}},
        RoundingCase{"LeapDay", "1992-02-28 23:59:59", 990'000'000, {1992, 2, 29, 0, 0, 0}},
        RoundingCase{"NoLeapDay", "1993-02-28 23:59:59", 500'000'000, {1993, 3, 1, 0, 0, 0}},
        RoundingCase{
            "FourthCenturyIs", "2000-02-28 23:59:59", 500'000'000, {2000, 2, 29, 0, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvine::testing
