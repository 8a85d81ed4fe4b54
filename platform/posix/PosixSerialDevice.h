#pragma once
// One line on Linux reached through file descriptors: a terminal (a UART or a pseudo-terminal),
// or a pipe or socket standing in for one. Input is read without waiting and decoded from the
// terminal's in-band line-error marks; errors the line does not mark (overruns, and framing
// errors where parity is not checked) come from the driver's error counters where it keeps
// them. A line whose other side has gone (hang-up) swallows output, gives no input, shows all
// modem lines off and offers nothing to wait on, so no wait spins on its lasting POLLHUP.
//
// Everything the door changes is undone when the object goes: the termios and descriptor flags
// found at the open come back, the locks are let go.

#include <termios.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "LineErrorDecoder.h"
#include "SavedTerminal.h"
#include "UucpLock.h"
#include "platform/SerialDevice.h"

namespace quorvine {

// The raw termios for `settings`: no line editing, echo, signals, software flow control or
// output processing, the receiver on, the modem lines ignored by the kernel (the door watches
// DCD itself), RTS/CTS when asked, DTR dropped at the last close, and line errors marked in
// band. A speed without a termios constant leaves the line's rate as it is.
void applyLineSettings(termios& attributes, const LineSettings& settings);
// The termios constant of each rate the door opens a line at (acceptedSpeeds); none for any
// other.
std::optional<speed_t> speedConstant(uint32_t speed);

struct DeviceHandles {
  int input = -1;             // read, line settings and modem lines
  int output = -1;            // write; the same as `input` unless the line is standard I/O
  std::string name;           // for the sysop: the device path, "stdio", "fd:5"
  bool physical = false;      // a real serial line (see SerialDevice::physicalLine)
  bool socket = false;        // the input is a socket: its end of file is a hang-up
  bool locked = false;        // an exclusive flock is held, let go for a hand-over
  bool exclusive = false;     // TIOCEXCL is set, cleared for a hand-over and at the close
  SavedTerminal savedInput;   // as found, before the door changed anything
  SavedTerminal savedOutput;  // standard output, when apart from the input
  UucpLock uucpLock;          // held as long as the line is
};

class PosixSerialDevice : public SerialDevice {
 public:
  // Takes ownership of the handles, which are non-blocking already.
  explicit PosixSerialDevice(DeviceHandles handles);
  ~PosixSerialDevice() override;
  PosixSerialDevice(const PosixSerialDevice&) = delete;
  PosixSerialDevice& operator=(const PosixSerialDevice&) = delete;

  std::string name() const override { return handles_.name; }
  void configure(const LineSettings& settings) override;
  bool physicalLine() const override { return handles_.physical; }
  void setModemLines(bool dtr, bool rts) override;
  ModemLines modemLines() override;
  void discardInput() override;
  void receive(std::vector<ReceivedByte>& out) override;
  size_t transmit(std::string_view bytes) override;
  size_t unsentCount() override;
  void handOver() override;
  void takeBack() override;
  bool hungUp() const override { return hungUp_; }
  bool hangUpSeen() override;
  int pollHandle() const override;
  int outputPollHandle() const override;

 private:
  void readAvailable();
  void noteUnmarkedErrors();
  void lookForHangUp();
  void hangUp();
  uint64_t unmarkedErrorCount();
  void restoreDescriptorFlags();
  void setNonBlocking();

  DeviceHandles handles_;
  bool terminal_ = false;       // the input is a terminal
  bool marksInBand_ = false;    // our PARMRK settings are in effect
  bool framingInBand_ = false;  // INPCK is on, so framing errors are marked in the data
  bool hasCounters_ = true;
  uint64_t unmarkedErrors_ = 0;  // overruns (and framing errors) counted so far
  bool hungUp_ = false;
  bool handedOver_ = false;
  // A pseudo-terminal or pipe answers the modem-line ioctl with ENOTTY: known after the first
  // look, so the door's watch before every byte costs no system call there.
  bool noModemLines_ = false;
  std::chrono::steady_clock::time_point lastHangUpLook_{};
  int asksSinceClock_ = 0;
  bool inputEnded_ = false;  // a file or null device read to its end: polling it would spin
  LineErrorDecoder decoder_;
  std::vector<ReceivedByte> received_;  // read while looking for a hang-up, not yet handed on
};

}  // namespace quorvine
