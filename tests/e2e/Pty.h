#pragma once
// A pseudo-terminal pair for one side of a door under test. The test keeps the master to read
// what the door sends and to type; it also keeps a slave descriptor open for the whole test, so
// the master never sees a hang-up while the door opens and closes its own side, and what the
// door wrote before it exited stays readable. The adapter tests use it as the door's port.

#include <termios.h>

#include <string>

namespace e2e {

class Pty {
 public:
  Pty();  // fails the test (throws) when no pseudo-terminal can be had
  ~Pty();
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  int master() const { return master_; }
  int slave() const { return slave_; }
  const std::string& slavePath() const { return slavePath_; }

  // No line discipline at all on the slave side: no echo, no CR/LF translation, no signals.
  void makeRaw();
  // Closes the master: the line hangs up.
  void hangUp();

  // The slave's termios and its descriptor's status flags, as a program on it left them.
  termios settings() const;
  int flags() const;

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string slavePath_;
};

}  // namespace e2e
