#pragma once
// The Linux platform: owns the POSIX implementations of every platform interface. Building it
// installs the signal handlers and puts the console in raw mode; destroying it restores the
// console.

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
