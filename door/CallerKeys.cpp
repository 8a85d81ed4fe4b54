/*
 * Turns modem bytes into keys in two stages: sequences_ filters escape sequences into finished_,
 * then deliver folds the forms of Enter into ready_, from which take hands out one key per call.
 */
#include "CallerKeys.h"

#include "channels/Channels.h"

namespace quorvine {

void CallerKeys::deliver(std::vector<std::string>& keys) {
  for (std::string& key : keys) {
    const bool endsEnter = afterCarriageReturn_ && (key == "\n" || key == std::string(1, '\0'));
    // A dropped byte clears the flag too, so CR LF LF gives two Enters, not one.
    afterCarriageReturn_ = key == "\r";
    if (endsEnter) continue;
    ready_.push_back(key == "\n" ? std::string("\r") : std::move(key));
  }
  keys.clear();
}

std::optional<std::string> CallerKeys::take(Door& door) {
  Channels& channels = door.channels;
  if (!channels.isOpen(ModemChannel)) return std::nullopt;
  const Instant now = door.platform.clock.now();
  sequences_.settle(now, finished_);
  deliver(finished_);
  while (ready_.empty() && channels.modemHasInput()) {
    const std::string byte = channels.readModem(1);
    for (char c : byte) sequences_.take(c, now, finished_);
    deliver(finished_);
  }
  if (ready_.empty()) return std::nullopt;
  std::string key = std::move(ready_.front());
  ready_.pop_front();
  return key;
}

}  // namespace quorvine
