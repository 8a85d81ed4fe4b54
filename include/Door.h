#pragma once
// What one run shares: the host, the channels, the flow's own operations, and the run's values.
// Every subsystem's operations take a Door&.

#include <exception>
#include <memory>
#include <string>

#include "ColourSet.h"
#include "ControlRecord.h"
#include "DoorState.h"

namespace quorvine {

struct Platform;
class Channels;
struct RestoredCopy;  // transfer/RestoredCopy.h

// The door flow's operations that the lower subsystems call back into. The door's flow
// implements it; unit tests of a lower subsystem use a recording fake.
class DoorFlow {
 public:
  virtual ~DoorFlow() = default;
  // Closes the channels, raises the modem lines, ends the process with status 0.
  [[noreturn]] virtual void returnToBbs() = 0;
  // The step boundary: acts on a pending hot key, expired timeout or termination signal.
  virtual void checkEvents() = 0;
  // One key text from the local keyboard or the modem.
  virtual std::string waitForKey() = 0;
  virtual void startKeyTimer() = 0;
  virtual void stopKeyTimer() = 0;
  // While a program runs: looks at the keyboard, the clock and the signals without acting, and
  // says whether the sysop's hot key has been pressed and not yet acted on (checkEvents acts on
  // it). Other keys typed meanwhile are dropped, as a terminal taken back from a program drops
  // them.
  virtual bool hotKeyNoted() { return false; }
};

// The log stamp's private memory of the date it last built.
struct StampMemory {
  std::string dateText;
  std::string datePart;
};

struct Door {
  Door(Platform& platform, Channels& channels, DoorFlow& flow)
      : platform(platform), channels(channels), flow(flow) {}

  Platform& platform;
  Channels& channels;
  DoorFlow& flow;
  ControlRecord control;
  DoorState state;
  ColourSet colours;
  StampMemory stamp;
  bool inTrap = false;  // the error trap is handling a failure; events are held
  // Events are noted but held (a watched program runs, or its outcome is being logged).
  bool eventsHeld = false;
  // The copy the restore of this run was to leave in downloadDir, once the restore has begun.
  std::shared_ptr<RestoredCopy> restoredCopy;
};

// Holds the door's events while it lives: they are noted, and acted on at the first step
// boundary after it.
class EventsHeld {
 public:
  explicit EventsHeld(Door& door) : door_(door), before_(door.eventsHeld) {
    door_.eventsHeld = true;
  }
  ~EventsHeld() { door_.eventsHeld = before_; }
  EventsHeld(const EventsHeld&) = delete;
  EventsHeld& operator=(const EventsHeld&) = delete;

 private:
  Door& door_;
  bool before_;
};

// returnToBbs through the flow, for the rooms below the door. Not every compiler carries
// [[noreturn]] through a virtual call, so the end that cannot be reached is spelled out once.
[[noreturn]] inline void leaveForBbs(Door& door) {
  door.flow.returnToBbs();
  std::terminate();
}

// A prompt's wait through the flow: the keyboard timeout armed for exactly the length of the
// wait, for the door's dialogs and the rooms below the door alike.
inline std::string timedKeyWait(Door& door) {
  door.flow.startKeyTimer();
  std::string key = door.flow.waitForKey();
  door.flow.stopKeyTimer();
  return key;
}

}  // namespace quorvine
