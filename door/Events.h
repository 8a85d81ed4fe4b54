#pragma once
// The two events that end the door at a moment the flow does not choose, the sysop's hot key
// and the keyboard timeout, plus a termination asked for by the BBS (SIGTERM, SIGHUP). They are
// noticed whenever the flow reaches a step boundary and acted on there, never in between.

#include <functional>
#include <optional>
#include <vector>

#include "include/Door.h"
#include "platform/LocalKeyboard.h"
#include "platform/Signals.h"

namespace quorvine {

enum class DoorEvent { hotKey, keyboardTimeout, termination };

// 180 seconds: 3,276 ticks of the PC clock.
Instant keyboardTimeoutLength();

class DoorEvents {
 public:
  DoorEvents(LocalKeyboard& keyboard, const Clock& clock, const Signals& signals);
  DoorEvents(const DoorEvents&) = delete;  // its hot-key callback points at this one
  DoorEvents& operator=(const DoorEvents&) = delete;

  void armHotKey();
  void initKeyTimer();
  // Arms the timeout with its full length, unless it is armed already.
  void startKeyTimer();
  // Disarms the timeout and drops an expiry not yet acted on.
  void stopKeyTimer();
  // When the armed timeout runs out; nothing while it is disarmed.
  std::optional<Instant> timeoutDeadline() const;

  // Looks at the keyboard, the clock and the signals and notes what has happened since the
  // last look, keeping the order in which things were noticed.
  void notice();
  // The oldest noted event, taken off the list.
  std::optional<DoorEvent> takePending();
  bool pending(DoorEvent event) const;
  bool terminationRequested() const { return signals_.terminationRequested(); }

 private:
  void note(DoorEvent event);

  LocalKeyboard& keyboard_;
  // Made once: the keyboard is looked at before every channel write.
  std::function<void()> onHotKey_ = [this] { note(DoorEvent::hotKey); };
  const Clock& clock_;
  const Signals& signals_;
  Instant length_{};
  bool armed_ = false;
  Instant deadline_{};
  bool terminationNoted_ = false;
  std::vector<DoorEvent> pending_;
};

// The step boundary: notes what happened and, unless the error trap holds events, acts on the
// oldest pending one. Returns only when nothing is to be acted on.
void checkEvents(Door& door, DoorEvents& events);

// F10: back to the BBS at once, silently; the restored copy stays.
[[noreturn]] void onHotKey(Door& door);
// A prompt left unanswered: the message on both sides, the log entry, the restored copy
// deleted when there is one, back to the BBS.
[[noreturn]] void onKeyboardTimeout(Door& door);

}  // namespace quorvine
