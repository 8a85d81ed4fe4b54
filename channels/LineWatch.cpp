/*
 * Judges the modem lines from the arguments alone, keeping nothing between looks, so a line that
 * is back on no longer counts. Clock differences are cut down to whole ticks.
 */
#include "LineWatch.h"

#include <algorithm>

namespace quorvine {

namespace {

struct WatchedLine {
  uint16_t timeout;
  bool on;
};

}  // namespace

bool LineTimeouts::anyWatchedOff(const ModemLines& lines) const {
  return (cts != 0 && !lines.cts) || (dsr != 0 && !lines.dsr) || (dcd != 0 && !lines.dcd);
}

WatchVerdict judgeLines(const LineTimeouts& timeouts, const ModemLines& lines, uint16_t elapsedMs) {
  const WatchedLine order[] = {
      {timeouts.cts, lines.cts}, {timeouts.dsr, lines.dsr}, {timeouts.dcd, lines.dcd}};
  bool waiting = false;
  for (const auto& line : order) {
    if (line.timeout == 0 || line.on) continue;
    // One line past its limit decides, even if an earlier one may still wait: CTS 500 and DSR 100,
    // both off at 110 ms, give TimedOut.
    if (elapsedMs >= line.timeout) return WatchVerdict::TimedOut;
    waiting = true;
  }
  return waiting ? WatchVerdict::KeepWaiting : WatchVerdict::LinesOn;
}

std::optional<LineOff> firstWatchedOff(const LineTimeouts& timeouts, const ModemLines& lines) {
  if (timeouts.cts != 0 && !lines.cts) return LineOff{"CTS", timeouts.cts};
  if (timeouts.dsr != 0 && !lines.dsr) return LineOff{"DSR", timeouts.dsr};
  if (timeouts.dcd != 0 && !lines.dcd) return LineOff{"DCD", timeouts.dcd};
  return std::nullopt;
}

uint16_t elapsedTicksMs(Instant start, Instant now) {
  if (now <= start) return 0;
  auto ticks = (now - start) / kTick;
  auto ms = static_cast<uint64_t>(ticks) * static_cast<uint64_t>(kTick.count());
  // Uncapped, 1192 ticks (65560 ms) would wrap to 24; capped, they still reach a time-out of
  // 65535.
  return static_cast<uint16_t>(std::min<uint64_t>(ms, 65535));
}

Instant nextTick(Instant start, Instant now) {
  if (now < start) return start + kTick;
  auto ticks = (now - start) / kTick;
  // Strictly after `now`: exactly 110 ms past `start` gives 165, not 110.
  return start + (ticks + 1) * std::chrono::duration_cast<Instant>(kTick);
}

}  // namespace quorvine
