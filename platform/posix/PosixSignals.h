#pragma once
// Termination signals on Linux. SIGTERM, SIGHUP, SIGINT and SIGQUIT only note the request and
// wake the waiter through a self-pipe; the door acts on the note at its next step, so the console
// is restored by the ordinary way out. SIGPIPE is ignored: a caller's line that has gone shows up
// as a failed write instead of killing the door. Signals that end the process outright (faults,
// SIGABRT, SIGUSR1 ...) first put back the terminals noted in LastWords. Handlers are process-wide,
// so only one instance may exist at a time; it puts the earlier dispositions back when it goes,
// unless a termination was asked for: then the door is on its way out and a repeat is ignored.

#include "platform/Signals.h"

namespace quorvine {

class PosixSignals : public Signals {
 public:
  PosixSignals();
  ~PosixSignals() override;
  PosixSignals(const PosixSignals&) = delete;
  PosixSignals& operator=(const PosixSignals&) = delete;

  bool terminationRequested() const override;

  // The read end of the self-pipe: readable once a termination signal has arrived.
  int wakeHandle() const;
  // Empties the self-pipe, so the next wait blocks again; the request itself stays noted.
  void drainWakeups();
};

}  // namespace quorvine
