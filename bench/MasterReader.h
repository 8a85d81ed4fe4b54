#pragma once
// Reads a pseudo-terminal master directly, for timings finer than the end-to-end harness's
// own pump: one poll() per wake-up and nothing else between the byte's arrival and the clock.
// Other masters named here are drained on the way, so that a door writing to its local
// console as well never blocks on a full buffer while the caller's side is timed.

#include <string>
#include <string_view>
#include <vector>

#include "bench/Spawn.h"

namespace bench {

class MasterReader {
 public:
  MasterReader(int watched, std::vector<int> drained);

  // Waits until `expected` has arrived after what earlier waits consumed and returns the time
  // it arrived; consumes through it. Throws after `deadlineSeconds`.
  Clock::time_point waitFor(std::string_view expected, double deadlineSeconds = 5);

  void send(std::string_view bytes);

 private:
  void readAvailable(int fd, bool keep);

  int watched_;
  std::vector<int> drained_;
  std::string received_;
};

}  // namespace bench
