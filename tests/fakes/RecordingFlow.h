#pragma once
// A stand-in for the door flow, for tests of the lower subsystems: returnToBbs is recorded and
// ends the run as the real one does (ProcessEnded), keys come from a script.

#include <deque>
#include <stdexcept>
#include <string>

#include "include/Door.h"
#include "include/ProcessEnded.h"

namespace quorvine::testing {

class RecordingFlow : public DoorFlow {
 public:
  [[noreturn]] void returnToBbs() override {
    ++returns;
    endProcess(0);
  }
  void checkEvents() override { ++eventChecks; }
  std::string waitForKey() override {
    ++keyWaits;
    if (keys.empty()) throw std::logic_error("RecordingFlow: no key scripted");
    auto key = keys.front();
    keys.pop_front();
    return key;
  }
  void startKeyTimer() override {
    ++timerStarts;
    timerArmed = true;
  }
  void stopKeyTimer() override {
    ++timerStops;
    timerArmed = false;
  }
  bool hotKeyNoted() override { return hotKey; }

  std::deque<std::string> keys;
  int returns = 0;
  int eventChecks = 0;
  int keyWaits = 0;
  int timerStarts = 0;
  int timerStops = 0;
  bool timerArmed = false;
  bool hotKey = false;  // the sysop has pressed the hot key
};

}  // namespace quorvine::testing
