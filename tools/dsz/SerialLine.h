#pragma once
// The caller's line for one transfer: opened, set raw for binary data with its speed kept, and
// put back as it was (but without HUPCL) when the transfer is over.

#include <termios.h>

#include <cstdint>
#include <optional>
#include <string>

namespace quorvine::dsz {

class SerialLine {
 public:
  // `device` is a path, or "stdio" for this program's standard input and output.
  SerialLine(const std::string& device, bool hardwareFlow);
  ~SerialLine();
  SerialLine(const SerialLine&) = delete;
  SerialLine& operator=(const SerialLine&) = delete;

  int inputFd() const { return inputFd_; }
  int outputFd() const { return outputFd_; }
  // The line speed in bits per second; 0 when the line is no terminal.
  std::uint64_t bitsPerSecond() const { return bitsPerSecond_; }
  // DCD, or nothing when the device has no modem lines (a pseudo-terminal, a pipe).
  std::optional<bool> carrier() const;

 private:
  int inputFd_ = -1;
  int outputFd_ = -1;
  bool ownsFd_ = false;
  bool restore_ = false;
  termios saved_{};
  std::uint64_t bitsPerSecond_ = 0;
};

// termios speed constant to bits per second; 0 for one it does not know.
std::uint64_t speedInBits(speed_t speed);
// The settings for the transfer: raw 8-bit-clean input and output, receiver on, modem status
// ignored by the driver (CLOCAL; carrier is watched here instead), HUPCL off, and RTS/CTS when
// asked. Speed and framing stay as they were.
termios transferSettings(const termios& current, bool hardwareFlow);

}  // namespace quorvine::dsz
