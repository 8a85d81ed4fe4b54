#pragma once
// Helpers for the serial-device tests: a real pseudo-terminal whose slave stands in for a port,
// an environment variable set for one test, and a receive that waits for the bytes to arrive.

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/SerialDevice.h"

namespace quorvine::testing {

class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = ::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// A lock directory of the test's own for the UUCP lock files of the devices it opens.
class TemporaryLockDirectory {
 public:
  TemporaryLockDirectory() {
    if (::mkdtemp(path_) != nullptr) variable_.emplace("QUORVINE_LOCK_DIR", std::string(path_));
  }
  ~TemporaryLockDirectory() {
    variable_.reset();
    ::rmdir(path_);
  }
  TemporaryLockDirectory(const TemporaryLockDirectory&) = delete;
  TemporaryLockDirectory& operator=(const TemporaryLockDirectory&) = delete;
  std::string path() const { return path_; }

 private:
  char path_[40] = "/tmp/quorvine-locks-XXXXXX";
  std::optional<ScopedEnv> variable_;
};

// The master side is the far end of the line: the modem and the caller behind it.
class PseudoTerminal {
 public:
  PseudoTerminal() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ >= 0 && ::grantpt(master_) == 0 && ::unlockpt(master_) == 0) {
      if (const char* name = ::ptsname(master_)) slavePath_ = name;
    }
  }
  ~PseudoTerminal() { closeMaster(); }
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  bool ok() const { return master_ >= 0 && !slavePath_.empty(); }
  const std::string& slavePath() const { return slavePath_; }
  int master() const { return master_; }

  void send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::write(master_, bytes.data(), bytes.size());
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
  }
  // What the door sent, up to `count` bytes; gives up after a generous bound.
  std::string take(size_t count) {
    std::string got;
    while (got.size() < count) {
      pollfd look{master_, POLLIN, 0};
      if (::poll(&look, 1, 5000) != 1) break;
      char buffer[256];
      const ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      got.append(buffer, static_cast<size_t>(n));
    }
    return got;
  }
  void closeMaster() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }

 private:
  int master_ = -1;
  std::string slavePath_;
};

// Receives until `count` bytes have come, waiting on the device's handle in between.
inline std::vector<ReceivedByte> receiveAtLeast(SerialDevice& device, size_t count) {
  std::vector<ReceivedByte> got;
  while (got.size() < count) {
    device.receive(got);
    if (got.size() >= count || device.pollHandle() < 0) break;
    pollfd look{device.pollHandle(), POLLIN, 0};
    if (::poll(&look, 1, 5000) != 1) break;
  }
  return got;
}

inline std::string valuesOf(const std::vector<ReceivedByte>& bytes) {
  std::string values;
  for (const auto& b : bytes) values += static_cast<char>(b.value);
  return values;
}

}  // namespace quorvine::testing
