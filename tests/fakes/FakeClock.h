#pragma once
// A clock a test steps by hand.

#include "platform/Clock.h"

namespace quorvine::testing {

class FakeClock : public Clock {
 public:
  Instant now() const override { return monotonic; }
  CalendarTime localTime() const override { return calendar; }
  void advance(Instant by) { monotonic += by; }

  Instant monotonic{std::chrono::seconds(1000)};
  CalendarTime calendar{1992, 3, 5, 14, 3, 27};
};

}  // namespace quorvine::testing
