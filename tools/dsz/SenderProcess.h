#pragma once
// Runs the lrzsz sender on the line and waits for it, no longer than the time limit and, with
// the D option, no longer than carrier lasts. The wait blocks in poll() on the child's pidfd and
// the relay's descriptors.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorvine::dsz {

struct SenderRun {
  std::string program;                 // full path of the sender
  std::vector<std::string> arguments;  // argv, program name first
  // The caller's line. The sender's standard input and output are pipes relayed to it (see
  // LineRelay); its standard error stays ours.
  int lineInput = -1;
  int lineOutput = -1;
  std::chrono::seconds timeLimit{600};
  // Polled while the sender runs when set: nothing means "no modem lines", false means DCD off.
  std::function<std::optional<bool>()> carrier;
};

enum class SenderEnd { exited, timedOut, carrierLost };

struct SenderOutcome {
  SenderEnd end = SenderEnd::exited;
  int exitStatus = 0;  // the status this program exits with
};

SenderOutcome runSender(const SenderRun& run);

}  // namespace quorvine::dsz
