#pragma once
// One serial device on Linux: a terminal (a UART or a pseudo-terminal), a pipe or socket standing
// in for one, or a plain file. Input is read without waiting and decoded from the terminal's
// in-band line-error marks; overruns come from the kernel's error counters where the driver
// keeps them. A device whose other side has gone (hang-up) swallows output, gives no input, shows
// all modem lines off and offers nothing to wait on, so no wait spins on its lasting POLLHUP.

#include <termios.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "LineErrorDecoder.h"
#include "platform/SerialDevice.h"

namespace quorvine {

// The raw termios for `settings`: no line editing, echo, signals, flow control or output
// processing, the receiver on, the modem lines ignored by the kernel (the door watches DCD
// itself), DTR dropped at the last close, and line errors marked in band.
void applyLineSettings(termios& attributes, const LineSettings& settings);

struct DeviceHandles {
  int input = -1;            // read, line settings and modem lines
  int output = -1;           // write; the same as `input` unless the device is standard I/O
  bool plain = false;        // a file opened by name: no line settings, modem lines all on
  bool exclusive = false;    // TIOCEXCL was set at the open and is cleared before the close
  int savedInputFlags = -1;  // file status flags to put back at the close, or -1
  int savedOutputFlags = -1;
};

class PosixSerialDevice : public SerialDevice {
 public:
  // Takes ownership of the handles.
  explicit PosixSerialDevice(DeviceHandles handles);
  ~PosixSerialDevice() override;
  PosixSerialDevice(const PosixSerialDevice&) = delete;
  PosixSerialDevice& operator=(const PosixSerialDevice&) = delete;

  void configure(const LineSettings& settings) override;
  void setModemLines(bool dtr, bool rts) override;
  ModemLines modemLines() override;
  void discardInput() override;
  void receive(std::vector<ReceivedByte>& out) override;
  size_t transmit(std::string_view bytes) override;
  size_t unsentCount() override;
  void keepLinesOnClose() override;
  bool hungUp() const override { return hungUp_; }
  int pollHandle() const override;
  int outputPollHandle() const override;

 private:
  void readAvailable();
  void noteOverruns();
  void lookForHangUp();
  void hangUp();
  uint64_t overrunCount();

  DeviceHandles handles_;
  bool terminal_ = false;     // the input is a terminal
  bool marksInBand_ = false;  // our PARMRK settings are in effect
  bool countsOverruns_ = true;
  uint64_t overruns_ = 0;  // overruns seen so far
  bool hungUp_ = false;
  // A pseudo-terminal or pipe answers the modem-line ioctl with ENOTTY: known after the first
  // look, so the door's watch before every byte costs no system call there.
  bool noModemLines_ = false;
  std::chrono::steady_clock::time_point lastHangUpLook_{};
  bool inputEnded_ = false;  // a file or null device read to its end: polling it would spin
  LineErrorDecoder decoder_;
  std::vector<ReceivedByte> received_;  // read while looking for a hang-up, not yet handed on
};

}  // namespace quorvine
