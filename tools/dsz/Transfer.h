#pragma once
// One transfer: the sender run on the caller's line through the relay, and waited for no longer
// than the time limit, than carrier lasts (with the D option), than the line stays up, than the
// caller lets it (a cancel), and than this program may live (a termination signal, the door's
// end). The wait blocks in poll() on the sender's pidfd, a signalfd and the relay's
// descriptors.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tools/dsz/DszCommand.h"

namespace quorvine::dsz {

class CallerLine;
class Messages;

struct TransferPlan {
  std::string program;                 // full path of the sender
  std::vector<std::string> arguments;  // argv, program name first
  Protocol protocol = Protocol::zmodem;
  std::chrono::seconds timeLimit{600};
  bool watchCarrier = false;              // the D option
  std::uint64_t callerBitsPerSecond = 0;  // 0: unknown
};

enum class TransferEnd {
  senderEnded,  // by itself
  timedOut,
  carrierLost,  // DCD dropped (D) or the line hung up
  cancelled,    // by the caller's receiver
  signalled,    // this program was told to end
};

struct TransferResult {
  TransferEnd end = TransferEnd::senderEnded;
  int senderStatus = 0;  // senderEnded: the wait status
  bool skipped = false;  // the sender said that the receiver skipped the file
  int signal = 0;        // signalled: which
};

// The signals that end a transfer early. Blocked for the whole run (main does it first thing),
// so that they arrive through the transfer's wait and the line is always put back.
void blockTerminationSignals();

TransferResult runTransfer(CallerLine& line, const TransferPlan& plan, Messages& messages);

// This program's exit status for a transfer, beside the sender's own (1, 2, 128) and 1 for this
// program's own failures; dszUsage() gives the table.
constexpr int kExitSkipped = 122;
constexpr int kExitCancelled = 123;
constexpr int kExitTimedOut = 124;
constexpr int kExitCarrierLost = 125;
int exitStatusFor(const TransferResult& result);

}  // namespace quorvine::dsz
