#include "Events.h"

#include <algorithm>

#include "Exit.h"
#include "channels/Channels.h"
#include "channels/ScreenLines.h"
#include "include/ErrorNumbers.h"
#include "log/ActivityLog.h"
#include "transfer/Restore.h"

namespace quorvine {

namespace {

// The PC clock ticks 18.2 times a second; the timeout is 3,276 ticks, 180 seconds exactly.
constexpr long long kTimeoutTicks = 3276;
constexpr Instant ticksToInstant(long long ticks) {
  // Multiplying first keeps the result exact: 3,276 * 10,000,000,000 / 182 = 180,000,000,000
  // nanoseconds. The 182 is 18.2 ticks in tenths.
  return Instant(ticks * 10'000'000'000LL / 182);
}
static_assert(ticksToInstant(kTimeoutTicks) == std::chrono::seconds(180));

constexpr const char* kTimeoutMessage = "Keyboard timeout...  Returning to BBS...";

}  // namespace

Instant keyboardTimeoutLength() {
  return ticksToInstant(kTimeoutTicks);
}

DoorEvents::DoorEvents(LocalKeyboard& keyboard, const Clock& clock, const Signals& signals)
    : keyboard_(keyboard), clock_(clock), signals_(signals) {}

void DoorEvents::armHotKey() {
  keyboard_.setHotKeyTrap(true);
}

void DoorEvents::initKeyTimer() {
  length_ = keyboardTimeoutLength();
  armed_ = false;
}

void DoorEvents::startKeyTimer() {
  // A second start must not push back a deadline that is already running.
  if (armed_) return;
  armed_ = true;
  deadline_ = clock_.now() + length_;
}

void DoorEvents::stopKeyTimer() {
  armed_ = false;
  // An expiry noted but still held would otherwise end the run at a later boundary, although the
  // prompt was answered.
  std::erase(pending_, DoorEvent::keyboardTimeout);
}

std::optional<Instant> DoorEvents::timeoutDeadline() const {
  if (!armed_) return std::nullopt;
  return deadline_;
}

void DoorEvents::notice() {
  keyboard_.pump(onHotKey_);
  if (armed_ && clock_.now() >= deadline_) {
    // The countdown reloads on expiry, so a held expiry never makes a wait return at once.
    deadline_ = clock_.now() + length_;
    note(DoorEvent::keyboardTimeout);
  }
  if (!terminationNoted_ && signals_.terminationRequested()) {
    terminationNoted_ = true;
    note(DoorEvent::termination);
  }
}

void DoorEvents::note(DoorEvent event) {
  // A repeated event keeps its first place in the order and is not queued twice.
  if (std::find(pending_.begin(), pending_.end(), event) == pending_.end())
    pending_.push_back(event);
}

bool DoorEvents::pending(DoorEvent event) const {
  return std::find(pending_.begin(), pending_.end(), event) != pending_.end();
}

std::optional<DoorEvent> DoorEvents::takePending() {
  if (pending_.empty()) return std::nullopt;
  DoorEvent next = pending_.front();
  pending_.erase(pending_.begin());
  return next;
}

void checkEvents(Door& door, DoorEvents& events) {
  events.notice();
  if (door.inTrap || door.eventsHeld) return;
  if (auto event = events.takePending()) {
    switch (*event) {
      case DoorEvent::hotKey:
        onHotKey(door);
      case DoorEvent::keyboardTimeout:
        onKeyboardTimeout(door);
      case DoorEvent::termination:
        // A hang-up of the door's controlling terminal comes as SIGHUP before any read fails:
        // it is the lost carrier all the same.
        if (door.channels.callerHasGone())
          raiseError(err::DeviceTimeout, "the caller hung up (termination signal)");
        leaveForBbs(door);
    }
  }
}

void onHotKey(Door& door) {
  leaveForBbs(door);
}

void onKeyboardTimeout(Door& door) {
  // The wait that armed the timeout is abandoned here; nothing may count on.
  door.flow.stopKeyTimer();
  for (Channel channel : kCallerChannels) {
    door.channels.putText(channel, kTimeoutMessage);
    door.channels.endLine(channel);
  }
  logKeyboardTimeout(door);
  if (door.state.restoredFlag == "yes") deleteRestoredCopy(door);
  leaveForBbs(door);
}

}  // namespace quorvine
