#pragma once
// The sysop's terminal for a timed run: a thread of its own that reads the console's master and
// drops what arrives, as a terminal emulator would, so that the door's console output never
// wakes the thread that times the caller's line.

#include <atomic>
#include <thread>

namespace bench {

class ConsoleDrain {
 public:
  explicit ConsoleDrain(int master);
  ~ConsoleDrain();  // stops and joins the thread
  ConsoleDrain(const ConsoleDrain&) = delete;
  ConsoleDrain& operator=(const ConsoleDrain&) = delete;

 private:
  int master_;
  int stopPipe_[2] = {-1, -1};
  std::thread reader_;
};

}  // namespace bench
