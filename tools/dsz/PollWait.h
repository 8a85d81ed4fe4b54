#pragma once
// What dsz's waits share: poll()'s time-out to a deadline, and the errors of a read or write
// that mean "not now" rather than "the other side has gone".

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace quorvine::dsz {

// Milliseconds to `until` for poll(), 0 once it has passed, at most a minute.
inline int millisUntil(std::chrono::steady_clock::time_point until) {
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
  return left.count() <= 0 ? 0 : static_cast<int>(std::min<long long>(left.count(), 60'000));
}

// A descriptor without room or data for the moment, or a call a signal cut short.
inline bool wouldBlock(int err) {
  return err == EAGAIN || err == EWOULDBLOCK || err == EINTR;
}

}  // namespace quorvine::dsz
