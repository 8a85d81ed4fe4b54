#include "RunDoor.h"

#include <new>

#include "Banner.h"
#include "Dialogs.h"
#include "DoorRun.h"
#include "channels/Channels.h"
#include "config/StartUp.h"
#include "include/ErrorNumbers.h"
#include "log/ErrorTrap.h"
#include "transfer/Restore.h"

namespace quorvine {

namespace {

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
  DoorRun flow(platform);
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
