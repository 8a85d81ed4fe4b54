#pragma once
// A clock a test steps by hand.

#include <vector>

#include "platform/Clock.h"

namespace quorvine::testing {

class FakeClock : public Clock {
 public:
  Instant now() const override { return monotonic; }
  // A reading is the calendar time set at the time it is taken, whenever it is converted.
  WallReading wallReading() const override {
    readings_.push_back(calendar);
    return {std::chrono::nanoseconds(readings_.size() - 1)};
  }
  CalendarTime localTimeAt(WallReading reading) const override {
    ++conversions;
    return readings_.at(static_cast<size_t>(reading.sinceEpoch.count()));
  }
  void advance(Instant by) { monotonic += by; }

  Instant monotonic{std::chrono::seconds(1000)};
  CalendarTime calendar{1992, 3, 5, 14, 3, 27};
  mutable int conversions = 0;

 private:
  mutable std::vector<CalendarTime> readings_;
};

}  // namespace quorvine::testing
