#include "RunDoor.h"

#include <cassert>
#include <new>

#include "Banner.h"
#include "CallerKeys.h"
#include "Dialogs.h"
#include "Events.h"
#include "Exit.h"
#include "KeyWait.h"
#include "channels/Channels.h"
#include "config/StartUp.h"
#include "include/ErrorNumbers.h"
#include "log/ErrorTrap.h"
#include "platform/LocalKeyboard.h"
#include "transfer/Restore.h"

namespace quorvine {

namespace {

// The flow of one run: owns the local keyboard, the caller's keys and the events, and gives
// the lower subsystems the flow's operations (the exit, the step boundary, the key wait, the
// timer).
class Flow : public DoorFlow {
 public:
  explicit Flow(Platform& platform)
      : keyboard_(platform.console, platform.clock),
        events_(keyboard_, platform.clock, platform.signals) {}

  // The run's shared values; the flow acts on nothing before it has them.
  void attach(Door& door) { door_ = &door; }
  DoorEvents& events() { return events_; }

  [[noreturn]] void returnToBbs() override { quorvine::returnToBbs(door()); }
  void checkEvents() override {
    if (door_ != nullptr) quorvine::checkEvents(*door_, events_);
  }
  std::string waitForKey() override {
    return quorvine::waitForKey(door(), keyboard_, callerKeys_, events_);
  }
  void startKeyTimer() override { events_.startKeyTimer(); }
  void stopKeyTimer() override { events_.stopKeyTimer(); }
  bool hotKeyNoted() override {
    events_.notice();
    while (keyboard_.takeKey()) {
    }
    return events_.pending(DoorEvent::hotKey);
  }

 private:
  Door& door() {
    assert(door_ != nullptr && "the flow is used before the run's values are attached");
    return *door_;
  }

  LocalKeyboard keyboard_;
  CallerKeys callerKeys_;
  DoorEvents events_;
  Door* door_ = nullptr;
};

// From start-up to the hand-over to the tape restore; every branch ends the run.
// The step boundaries between the screens are where a hot key pressed meanwhile takes effect.
[[noreturn]] void serveCaller(Door& door) {
  DoorFlow& flow = door.flow;
  flow.checkEvents();
  startUp(door);
  flow.checkEvents();
  showBanner(door);
  showIntroduction(door);
  askContinue(door);
  showDelayNotice(door);
  askProtocol(door);
  do {
    askFileName(door);
  } while (!askConfirmation(door));
  flow.checkEvents();
  restoreFromTape(door);
}

}  // namespace

void runDoor(Platform& platform) {
  Flow flow(platform);
  Channels channels(platform, [&flow] { flow.checkEvents(); });
  Door door(platform, channels, flow);
  flow.attach(door);

  channels.showLocalCursor();
  armErrorTrap(door);
  flow.events().armHotKey();
  flow.events().initKeyTimer();
  try {
    serveCaller(door);
  } catch (const DoorError& failure) {
    // Also failures of returnToBbs itself (a log block the disk refuses while closing).
    errorTrap(door, failure.number(), failure.detail());
  } catch (const std::bad_alloc&) {
    // Memory that cannot be had anywhere in the run is the door's "Out of memory".
    errorTrap(door, err::OutOfMemory, "memory exhausted");
  }
}

}  // namespace quorvine
