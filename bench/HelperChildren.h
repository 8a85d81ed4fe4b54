#pragma once
// Small forked processes that stand beside the door as anchors on the same kind of
// pseudo-terminal. They only open the slave by its path, as the door does.

#include <sys/types.h>

#include <string>

namespace bench {

class HelperChild {
 public:
  HelperChild() = default;
  explicit HelperChild(pid_t pid) : pid_(pid) {}
  ~HelperChild();  // kills and reaps it
  HelperChild(HelperChild&& other) noexcept : pid_(other.pid_) { other.pid_ = -1; }
  HelperChild& operator=(HelperChild&&) = delete;
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// What the DOS door did while a prompt waited: non-blocking reads of the line in a tight loop,
// for `seconds`.
HelperChild startBusyPoller(const std::string& slavePath, double seconds);

// Reads what arrives on the slave, waiting in poll(), and writes it straight back.
HelperChild startEchoRelay(const std::string& slavePath);

}  // namespace bench
