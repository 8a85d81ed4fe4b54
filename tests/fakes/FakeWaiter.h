#pragma once
// A waiter that never blocks: a wait moves the fake clock on to its deadline or to the next
// scheduled happening (a key typed, a line dropped), whichever comes first, and runs that
// happening. A wait with no deadline and nothing scheduled would block for ever: it fails the
// test instead.

#include <functional>
#include <map>
#include <stdexcept>

#include "FakeClock.h"
#include "platform/Waiter.h"

namespace quorvine::testing {

class FakeWaiter : public Waiter {
 public:
  explicit FakeWaiter(FakeClock& clock) : clock_(clock) {}

  // Runs `action` when the fake clock reaches `when` during a wait.
  void at(Instant when, std::function<void()> action) {
    schedule_.emplace(when, std::move(action));
  }
  void after(Instant delay, std::function<void()> action) {
    at(clock_.now() + delay, std::move(action));
  }

  void wait(const WaitFor& what, std::optional<Instant> deadline) override {
    ++waits;
    last = what;
    if (!schedule_.empty() && (!deadline || schedule_.begin()->first <= *deadline)) {
      auto next = schedule_.begin();
      if (next->first > clock_.monotonic) clock_.monotonic = next->first;
      auto action = std::move(next->second);
      schedule_.erase(next);
      action();
      return;
    }
    if (!deadline)
      throw std::logic_error("FakeWaiter: a wait with no deadline and nothing to come");
    if (*deadline > clock_.monotonic) clock_.monotonic = *deadline;
  }

  bool idle() const { return schedule_.empty(); }

  int waits = 0;
  WaitFor last;

 private:
  FakeClock& clock_;
  std::multimap<Instant, std::function<void()>> schedule_;
};

}  // namespace quorvine::testing
