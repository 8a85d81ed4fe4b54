#pragma once
// The watch on the modem lines CTS, DSR and DCD: which lines are watched for how long, and the
// verdict on one look at them. Time is counted in whole clock ticks of 55 ms, as the PC timer
// counts it, so a time-out fires on the first tick at or after it.

#include <cstdint>
#include <optional>

#include "platform/Clock.h"
#include "platform/SerialDevice.h"

namespace quorvine {

inline constexpr std::chrono::milliseconds kTick{55};

// Milliseconds each line may stay off; 0 means the line is not watched.
struct LineTimeouts {
  uint16_t cts = 0;
  uint16_t dsr = 0;
  uint16_t dcd = 0;

  bool anyWatchedOff(const ModemLines& lines) const;
};

enum class WatchVerdict { LinesOn, KeepWaiting, TimedOut };

// The first watched line that is off, CTS first, then DSR, then DCD, and its time-out; nothing
// when every watched line is on.
struct LineOff {
  const char* name;
  uint16_t timeout;
};
std::optional<LineOff> firstWatchedOff(const LineTimeouts& timeouts, const ModemLines& lines);

// One pass of the watch, CTS first, then DSR, then DCD.
WatchVerdict judgeLines(const LineTimeouts& timeouts, const ModemLines& lines, uint16_t elapsedMs);

// Time since `start` in whole ticks, at most 65535 ms.
uint16_t elapsedTicksMs(Instant start, Instant now);

// The next tick boundary after `now`, counted from `start`.
Instant nextTick(Instant start, Instant now);

}  // namespace quorvine
