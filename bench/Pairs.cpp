/*
 * Calls two measuring functions in alternating order and divides their results index by index,
 * which relies on both vectors growing by one value per round.
 */
#include "bench/Pairs.h"

namespace bench {

Pairs interleaved(int count, const std::function<double()>& door,
                  const std::function<double()>& anchor) {
  Pairs pairs;
  for (int i = 0; i < count; ++i) {
    // With a count of 3 the calls run door, anchor, anchor, door, door, anchor.
    if (i % 2 == 0) {
      pairs.door.push_back(door());
      pairs.anchor.push_back(anchor());
    } else {
      pairs.anchor.push_back(anchor());
      pairs.door.push_back(door());
    }
  }
  return pairs;
}

std::vector<double> ratios(const Pairs& pairs) {
  std::vector<double> out;
  for (size_t i = 0; i < pairs.door.size(); ++i) out.push_back(pairs.door[i] / pairs.anchor[i]);
  return out;
}

std::vector<double> inverseRatios(const Pairs& pairs) {
  std::vector<double> out;
  for (size_t i = 0; i < pairs.door.size(); ++i) out.push_back(pairs.anchor[i] / pairs.door[i]);
  return out;
}

}  // namespace bench
