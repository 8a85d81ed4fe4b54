#pragma once
// Termination asked for from outside: SIGTERM, SIGHUP (the terminal went away) or SIGINT.

namespace quorvine {

class Signals {
 public:
  virtual ~Signals() = default;
  virtual bool terminationRequested() const = 0;
};

}  // namespace quorvine
