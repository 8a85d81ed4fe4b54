#pragma once
// A descriptor's file status flags (O_NONBLOCK and the rest) and, for a terminal, its whole
// termios, as they were found, put back on request. The BBS runs its next program on the same
// terminal, so whatever the door or a driver changes there must be undone on every way out.

#include <termios.h>

namespace quorvine {

class SavedTerminal {
 public:
  // Notes what `fd` has now. A descriptor that is not open notes nothing.
  void capture(int fd);
  // Puts back what was noted, with TCSANOW: a terminal that has stopped reading must not hold
  // the way out. Harmless when nothing was noted; may be called more than once.
  void restore() const;

  bool captured() const { return fd_ >= 0; }
  bool isTerminal() const { return haveSettings_; }
  const termios& settings() const { return settings_; }
  int flags() const { return flags_; }

 private:
  int fd_ = -1;
  int flags_ = 0;
  bool haveSettings_ = false;
  termios settings_{};
};

}  // namespace quorvine
