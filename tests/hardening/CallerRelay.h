#pragma once
// The caller's side of a transfer, relayed by the test itself between the door's line and an
// lrzsz receiver on pipes, so that the test knows how far the transfer has come and can cut it
// there: stop the receiver, send the caller's cancel, hang up or kill the sender at that byte.

#include <functional>
#include <memory>

#include "tests/e2e/Harness.h"

namespace hardening {

class CallerRelay {
 public:
  // Starts `receiver` in `workDir` and relays from now on.
  CallerRelay(e2e::DoorProcess& door, const std::vector<std::string>& receiver,
              const std::string& workDir, const std::string& errorLog);

  // Moves bytes until `until()` holds (true), or the door has ended or `deadline` has passed
  // (false). The console side is read all the while, so the door never waits on it.
  bool run(const std::function<bool()>& until, e2e::Seconds deadline);

  // Bytes the door has sent on the caller's line since the relay began.
  size_t fromDoor() const { return fromDoor_; }

  // The receiver stops: it is killed, and nothing more goes to it or comes from it.
  void stopReceiver();
  bool receiverStopped() const { return !receiver_; }
  // The receiver's exit status once it has ended by itself, waiting at most `deadline`;
  // kills it and throws after that.
  int receiverStatus(e2e::Seconds deadline);
  // The caller's line has gone: nothing more is written to it.
  void lineGone() { lineGone_ = true; }

 private:
  void step(int waitMillis);

  e2e::DoorProcess& door_;
  std::unique_ptr<e2e::Receiver> receiver_;
  std::string toReceiver_;
  size_t fromDoor_ = 0;
  bool lineGone_ = false;
};

}  // namespace hardening
