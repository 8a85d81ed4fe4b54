#pragma once
// One opened serial device as the host offers it: line settings, modem lines and non-blocking
// byte transfer. The UART-like behaviour the door relies on (queues, watched lines, hold state)
// is built on top of this in the channel layer.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quorvine {

struct LineSettings {
  unsigned speed = 300;
  char parity = 'E';          // N, O, E, M or S
  int dataBits = 7;           // 5 to 8
  int stopBitsTimesTwo = 2;   // 2: one, 3: one and a half, 4: two
  bool reportParityErrors = false;
};

struct ModemLines {
  bool cts = true;
  bool dsr = true;
  bool dcd = true;
};

struct ReceivedByte {
  uint8_t value = 0;
  bool lineError = false;  // overrun, framing, break, or parity when asked for
};

class SerialDevice {
 public:
  virtual ~SerialDevice() = default;  // closes the device; DTR and RTS follow HUPCL
  virtual void configure(const LineSettings& settings) = 0;
  virtual void setModemLines(bool dtr, bool rts) = 0;  // no effect without modem lines
  // The current CTS, DSR and DCD. A device without modem lines reads as all on; one whose other
  // side has gone away (hang-up) reads as all off.
  virtual ModemLines modemLines() = 0;
  virtual void discardInput() = 0;
  // Appends everything received so far to `out`, without waiting.
  virtual void receive(std::vector<ReceivedByte>& out) = 0;
  // Hands as many bytes as the device takes now to the line; returns how many.
  virtual size_t transmit(std::string_view bytes) = 0;
  // Bytes the device still holds that have not left the line.
  virtual size_t unsentCount() = 0;
  // The last close keeps DTR as it is (for suspension and exit).
  virtual void keepLinesOnClose() = 0;
  virtual bool hungUp() const = 0;
  // Handle to wait on (a file descriptor), or -1 when there is nothing to wait for (hung up).
  virtual int pollHandle() const = 0;
  // Handle to wait on for room to send: the same as pollHandle() unless the device writes
  // elsewhere than it reads (standard output apart from standard input).
  virtual int outputPollHandle() const { return pollHandle(); }
};

// The device table: COM1 and COM2 mapped to host devices.
class SerialDevices {
 public:
  virtual ~SerialDevices() = default;
  // The host device for port 0 (COM1) or 1 (COM2): a path, or "stdio".
  virtual std::string deviceName(int portIndex) const = 0;
  // Replaces the port's entry for this run, in any form the table takes (a drop file that hands
  // the door the caller's connection itself names it so).
  virtual void setDeviceName(int portIndex, std::string name) = 0;
  // Opens the port's device for exclusive use. Raises 68 when it does not resolve to an
  // existing device.
  virtual std::unique_ptr<SerialDevice> openPort(int portIndex) = 0;
  // Opens an ordinary file or device of that name for input and output, without line settings.
  virtual std::unique_ptr<SerialDevice> openPlain(std::string_view name) = 0;
  // DTR and RTS on, left on after the door ends; skipped when the device is missing or has no
  // modem lines.
  virtual void raiseModemLines(int portIndex) = 0;
};

}  // namespace quorvine
