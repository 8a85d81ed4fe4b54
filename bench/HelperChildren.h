#pragma once
// Small processes that stand beside the door as anchors on the same kind of pseudo-terminal.
// They are this program run afresh (a fork of the large benchmark would carry its memory and
// page tables), and they only open the slave by its path, as the door does.

#include <sys/types.h>

#include <string>
#include <vector>

namespace bench {

inline constexpr const char* kEchoRelayMode = "--echo-relay";
inline constexpr const char* kBusyPollMode = "--busy-poll";

class HelperChild {
 public:
  HelperChild() = default;
  explicit HelperChild(pid_t pid) : pid_(pid) {}
  ~HelperChild();  // kills and reaps it
  HelperChild(HelperChild&& other) noexcept : pid_(other.pid_) { other.pid_ = -1; }
  HelperChild& operator=(HelperChild&&) = delete;
  pid_t pid() const { return pid_; }
  // Waits for it to end; its exit status, -1 when a signal ended it.
  int waitExit();

 private:
  pid_t pid_ = -1;
};

// Starts this program afresh with `arguments` (a mode first), standard streams kept.
HelperChild startSelf(const std::vector<std::string>& arguments);

// Reads the slave without blocking in a tight loop, as the DOS program did, for `seconds`.
HelperChild startBusyPoller(const std::string& slavePath, double seconds);
// Waits in poll(), reads what arrived and writes it back: the least an echo can cost.
HelperChild startEchoRelay(const std::string& slavePath);

// The bodies of those modes, in the fresh process; they return its exit status.
int runBusyPoller(const std::string& slavePath, double seconds);
int runEchoRelay(const std::string& slavePath);

}  // namespace bench
