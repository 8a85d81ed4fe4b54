#pragma once
// The Linux platform: owns the POSIX implementations of every platform interface. Building it
// notes the descriptors the door was given, installs the signal handlers and takes the console
// in raw mode; a terminal that may be the caller's line waits until the control file has named
// the port, and is taken only when it is not that line. Destroying it restores the console.

#include <memory>

#include "platform/Platform.h"

namespace quorvine {

class PosixPlatform {
 public:
  PosixPlatform(int argc, char** argv);
  ~PosixPlatform();
  PosixPlatform(const PosixPlatform&) = delete;
  PosixPlatform& operator=(const PosixPlatform&) = delete;

  Platform& platform();

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

}  // namespace quorvine
