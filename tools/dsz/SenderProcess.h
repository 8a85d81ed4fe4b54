#pragma once
// Runs the lrzsz sender on the line and waits for it, no longer than the time limit and, with
// the D option, no longer than carrier lasts. The wait blocks in poll() on the child's pidfd.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorvine::dsz {

struct SenderRun {
  std::string program;                 // full path of the sender
  std::vector<std::string> arguments;  // argv, program name first
  int lineInput = -1;                  // becomes the sender's standard input
  int lineOutput = -1;                 // becomes its standard output; its standard error stays ours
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
