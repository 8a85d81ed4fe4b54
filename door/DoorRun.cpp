/*
 * Connects the DoorFlow operations to the free functions that do the work, handing them the run's
 * attached values.
 */
#include "DoorRun.h"

#include <cassert>

#include "Exit.h"
#include "KeyWait.h"

namespace quorvine {

DoorRun::DoorRun(Platform& platform)
    : keyboard_(platform.console, platform.clock),
      events_(keyboard_, platform.clock, platform.signals) {}

Door& DoorRun::door() {
  assert(door_ != nullptr && "the flow is used before the run's values are attached");
  return *door_;
}

void DoorRun::returnToBbs() {
  // The qualified name is needed: unqualified, the member would call itself.
  quorvine::returnToBbs(door());
}

void DoorRun::checkEvents() {
  // Before attach a step boundary does nothing, whereas door() asserts.
  if (door_ == nullptr) return;
  quorvine::checkEvents(*door_, events_);
}

std::string DoorRun::waitForKey() {
  return quorvine::waitForKey(door(), keyboard_, events_);
}

}  // namespace quorvine
