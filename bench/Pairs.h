#pragma once
// Door and anchor measured pair by pair, A B A B ..., the order turned round in every other
// pair, so that a slow spell of the machine falls on both sides instead of on one.

#include <functional>
#include <vector>

namespace bench {

struct Pairs {
  std::vector<double> door;
  std::vector<double> anchor;
};

// `count` pairs; the first pair runs the door first.
Pairs interleaved(int count, const std::function<double()>& door,
                  const std::function<double()>& anchor);

// door[i] / anchor[i] for every pair.
std::vector<double> ratios(const Pairs& pairs);
// anchor[i] / door[i] for every pair: for rates taken as times, and for speed-ups.
std::vector<double> inverseRatios(const Pairs& pairs);

}  // namespace bench
