#pragma once
// The door flow of one run: owns the local keyboard and the events, and gives the lower
// subsystems the flow's operations (the exit, the step boundary, the key wait, the timer).

#include <string>

#include "Events.h"
#include "include/Door.h"
#include "platform/LocalKeyboard.h"
#include "platform/Platform.h"

namespace quorvine {

class DoorRun : public DoorFlow {
 public:
  explicit DoorRun(Platform& platform);

  // The run's shared values; the flow acts on nothing before it has them.
  void attach(Door& door) { door_ = &door; }
  DoorEvents& events() { return events_; }

  [[noreturn]] void returnToBbs() override;
  void checkEvents() override;
  std::string waitForKey() override;
  void startKeyTimer() override { events_.startKeyTimer(); }
  void stopKeyTimer() override { events_.stopKeyTimer(); }

 private:
  Door& door();

  LocalKeyboard keyboard_;
  DoorEvents events_;
  Door* door_ = nullptr;
};

}  // namespace quorvine
