/*
 * Ends the run in a fixed order: channels closed, modem lines raised, process ended.
 */
#include "Exit.h"

#include "channels/Channels.h"
#include "include/ProcessEnded.h"

namespace quorvine {

void returnToBbs(Door& door) {
  door.channels.closeAllChannels();
  raiseModemLines(door.platform.serial, door.control.commPort());
  endProcess(0);
}

}  // namespace quorvine
