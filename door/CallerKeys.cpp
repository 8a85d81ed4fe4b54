/*
 * Turns the modem's byte stream into single keys, looping past the second half of an Enter.
 */
#include "CallerKeys.h"

#include "channels/Channels.h"

namespace quorvine {

std::optional<std::string> CallerKeys::take(Door& door) {
  Channels& channels = door.channels;
  if (!channels.isOpen(ModemChannel)) return std::nullopt;
  while (channels.modemHasInput()) {
    std::string key = channels.readModem(1);
    const bool endsEnter = afterCarriageReturn_ && (key == "\n" || key == std::string(1, '\0'));
    // Dropped bytes reset this too, so CR LF LF gives Enter and then one line feed.
    afterCarriageReturn_ = key == "\r";
    if (!endsEnter) return key;
  }
  return std::nullopt;
}

}  // namespace quorvine
