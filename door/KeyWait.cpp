#include "KeyWait.h"

#include <algorithm>
#include <optional>

#include "channels/Channels.h"
#include "channels/LineWatch.h"

namespace quorvine {

namespace {

std::optional<Instant> earliest(std::optional<Instant> a, std::optional<Instant> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

bool callerHasHungUp(Door& door) {
  if (!door.channels.isOpen(ModemChannel)) return false;
  SerialDevice* device = door.channels.serialPort().device();
  return device != nullptr && device->hungUp();
}

// The carrier as the serial options watch it: DCD off for the CD time means the caller has
// gone, though no write has failed on it yet. Line changes are only seen by looking, so a wait
// that watches looks again every tick.
class CarrierWatch {
 public:
  explicit CarrierWatch(Door& door) : door_(door) {}

  bool lost() {
    SerialDevice* device = watchedDevice();
    if (device == nullptr) return false;
    const ModemLines lines = device->modemLines();
    const Instant now = door_.platform.clock.now();
    if (lines.dcd) {
      offSince_.reset();
      return false;
    }
    if (!offSince_) offSince_ = now;
    return judgeLines(timeouts(), lines, elapsedTicksMs(*offSince_, now)) == WatchVerdict::TimedOut;
  }

  // When to look at the line next, if it is watched.
  std::optional<Instant> nextLook() {
    if (watchedDevice() == nullptr) return std::nullopt;
    return door_.platform.clock.now() + kTick;
  }

 private:
  LineTimeouts timeouts() { return {0, 0, door_.channels.serialPort().settings().cdTimeout}; }

  SerialDevice* watchedDevice() {
    if (!door_.channels.isOpen(ModemChannel)) return nullptr;
    SerialPort& port = door_.channels.serialPort();
    if (!port.settings().isSerialPort || timeouts().dcd == 0) return nullptr;
    return port.device();
  }

  Door& door_;
  std::optional<Instant> offSince_;
};

// One key from either side, the local keyboard first; what is not taken waits for the next.
std::optional<std::string> pollOnce(Door& door, LocalKeyboard& keyboard, CallerKeys& callerKeys) {
  if (auto key = keyboard.takeKey()) return key;
  // Before start-up has opened the modem (an error trap wait), the keyboard is the only source.
  return callerKeys.take(door);
}

void blockUntilSomethingMayHaveArrived(Door& door, LocalKeyboard& keyboard,
                                       const CallerKeys& callerKeys,
                                       std::optional<Instant> deadline) {
  WaitFor what;
  what.consoleInput = true;
  deadline = earliest(deadline, earliest(keyboard.decoderDeadline(), callerKeys.deadline()));
  if (door.channels.isOpen(ModemChannel) && door.channels.serialPort().isOpen()) {
    // The step's output to the caller leaves now, in one write, before the door blocks.
    door.channels.serialPort().flushOutput();
    door.channels.serialPort().addToWait(what, deadline);
  }
  door.platform.waiter.wait(what, deadline);
}

}  // namespace

std::string waitForKey(Door& door, LocalKeyboard& keyboard, CallerKeys& callerKeys,
                       DoorEvents& events) {
  // An untimed wait (the not-available notice's) has no timeout to end it: it ends by itself
  // when nobody can answer any more, and at the latest after the timeout's length.
  const bool untimed = !events.timeoutDeadline();
  const Instant latest = door.platform.clock.now() + keyboardTimeoutLength();
  CarrierWatch carrier(door);
  for (;;) {
    door.flow.checkEvents();
    // The trap holds the BBS's request to end: it may not keep the door waiting either.
    if (untimed && (events.terminationRequested() || callerHasHungUp(door))) return {};
    if (auto key = pollOnce(door, keyboard, callerKeys)) return *key;
    if (untimed && (door.platform.clock.now() >= latest || carrier.lost())) return {};
    std::optional<Instant> deadline = events.timeoutDeadline();
    if (untimed) deadline = earliest(latest, carrier.nextLook());
    blockUntilSomethingMayHaveArrived(door, keyboard, callerKeys, deadline);
  }
}

}  // namespace quorvine
