#pragma once
// The lrzsz sender as a child process: started on the relay's descriptors, in the C locale (so
// that its messages can be read), with the parent-death signal set so that it never outlives
// this program however this program ends, and killed and reaped on every way out.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace quorvine::dsz {

struct SenderStart {
  std::string program;                 // full path of the sender
  std::vector<std::string> arguments;  // argv, program name first
  int input = -1;                      // its standard input, output and error
  int output = -1;
  int errors = -1;
};

class SenderProcess {
 public:
  explicit SenderProcess(const SenderStart& start);
  // Kills and reaps a sender that is still running.
  ~SenderProcess();
  SenderProcess(const SenderProcess&) = delete;
  SenderProcess& operator=(const SenderProcess&) = delete;

  // Readable once the sender has ended (a pidfd).
  int endedFd() const { return pidFd_; }
  bool running() const { return !status_; }
  // The wait status once it has ended, without waiting.
  std::optional<int> poll();
  void signal(int number) const;
  // SIGKILL and the wait for it.
  int kill();
  std::optional<int> status() const { return status_; }

 private:
  pid_t pid_ = -1;
  int pidFd_ = -1;
  std::optional<int> status_;
};

// What a wait status means for this program's exit status: the exit status itself, or 128 + N
// for an end by signal N.
int exitStatusOf(int waitStatus);

}  // namespace quorvine::dsz
