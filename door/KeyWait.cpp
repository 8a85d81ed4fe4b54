#include "KeyWait.h"

#include "channels/Channels.h"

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

std::string pollOnce(Door& door, LocalKeyboard& keyboard) {
  std::string answer;
  if (auto key = keyboard.takeKey()) answer = *key;
  Channels& channels = door.channels;
  // Before start-up has opened the modem (an error trap wait), the keyboard is the only source.
  if (channels.isOpen(ModemChannel)) {
    while (channels.modemHasInput()) answer = channels.readModem(1);
  }
  return answer;
}

void blockUntilSomethingMayHaveArrived(Door& door, LocalKeyboard& keyboard,
                                       const DoorEvents& events) {
  WaitFor what;
  what.consoleInput = true;
  std::optional<Instant> deadline = earliest(events.timeoutDeadline(), keyboard.decoderDeadline());
  if (door.channels.isOpen(ModemChannel) && door.channels.serialPort().isOpen())
    door.channels.serialPort().addToWait(what, deadline);
  door.platform.waiter.wait(what, deadline);
}

}  // namespace

std::string waitForKey(Door& door, LocalKeyboard& keyboard, DoorEvents& events) {
  for (;;) {
    door.flow.checkEvents();
    // The trap holds the BBS's request to end, and the caller may have hung up: neither may
    // keep the door waiting for a key that nobody will press.
    if (door.inTrap && (events.terminationRequested() || callerHasHungUp(door))) return {};
    std::string answer = pollOnce(door, keyboard);
    if (!answer.empty()) return answer;
    blockUntilSomethingMayHaveArrived(door, keyboard, events);
  }
}

std::string timedKeyWait(Door& door) {
  door.flow.startKeyTimer();
  std::string key = door.flow.waitForKey();
  door.flow.stopKeyTimer();
  return key;
}

}  // namespace quorvine
