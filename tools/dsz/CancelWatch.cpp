/*
 * Counts consecutive CAN bytes across calls; once the run is complete, the cancel stays set.
 */
#include "tools/dsz/CancelWatch.h"

namespace quorvine::dsz {

namespace {

constexpr char kCan = 24;

}  // namespace

bool CancelWatch::take(std::string_view bytes) {
  for (char c : bytes) {
    if (cancelled()) break;
    seen_ = c == kCan ? seen_ + 1 : 0;
  }
  return cancelled();
}

}  // namespace quorvine::dsz
