#pragma once
// The caller's line as the host offers it: line settings, modem lines (or their absence) and
// non-blocking byte transfer. A serial device, the door's own standard input and output, a
// telnet connection and an inherited descriptor are all kinds of this one line; the serial port
// above it (queues, watched lines, hold state) does not learn which kind it drives.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quorvine {

struct LineSettings {
  uint32_t speed = 300;
  char parity = 'E';         // N, O, E, M or S
  int dataBits = 7;          // 5 to 8
  int stopBitsTimesTwo = 2;  // 2: one, 3: one and a half, 4: two
  bool reportParityErrors = false;
  bool hardwareFlow = false;  // output also waits for CTS in the driver (RTS/CTS)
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
  virtual ~SerialDevice() = default;  // gives the line back as it was found and lets it go
  // The line as the sysop named it ("/dev/ttyUSB0", "stdio", "telnet:5"), for messages.
  virtual std::string name() const = 0;
  virtual void configure(const LineSettings& settings) = 0;
  // A real serial line (a UART, a USB adapter), whose rate, framing and modem lines are the
  // wire's. False for a pseudo-terminal, the door's standard input and output, a socket: there
  // any speed is taken as given, and nothing the door hands on can be held by CTS.
  virtual bool physicalLine() const = 0;
  virtual void setModemLines(bool dtr, bool rts) = 0;  // no effect without modem lines
  // The current CTS, DSR and DCD. A line without modem lines reads as all on; one whose other
  // side has gone away (hang-up) reads as all off.
  virtual ModemLines modemLines() = 0;
  virtual void discardInput() = 0;
  // Appends everything received so far to `out`, without waiting.
  virtual void receive(std::vector<ReceivedByte>& out) = 0;
  // Hands as many bytes as the line takes now on; returns how many. An empty piece passes on
  // what the line itself still holds back (see holdsOutput).
  virtual size_t transmit(std::string_view bytes) = 0;
  // Bytes taken that the line has not handed to the system yet (the second byte of a doubled
  // 0xFF on a telnet line): a transmit of nothing passes them on once there is room.
  virtual bool holdsOutput() const { return false; }
  // Bytes the line still holds that have not left it.
  virtual size_t unsentCount() = 0;
  // Around an external program that uses the line itself (the protocol driver): handOver lets
  // others open and lock it and puts back the descriptor flags the programs inherit, with DTR
  // kept; takeBack holds it for the door again, settings to be programmed anew. takeBack raises
  // 68 when the line cannot be had again.
  virtual void handOver() = 0;
  virtual void takeBack() = 0;
  virtual bool hungUp() const = 0;
  // Looks at the line now rather than at the next of the door's frequent asks: whether its
  // other side has gone. For the moments the door must know (a termination signal, a program's
  // run), not for every byte.
  virtual bool hangUpSeen() { return hungUp(); }
  // The caller's terminal shows the keys it sends itself (a telnet caller that said DONT
  // ECHO): the door does not echo them back.
  virtual bool callerEchoes() const { return false; }
  // Handle to wait on (a file descriptor), or -1 when there is nothing to wait for (hung up).
  virtual int pollHandle() const = 0;
  // Handle to wait on for room to send: the same as pollHandle() unless the line writes
  // elsewhere than it reads (standard output apart from standard input).
  virtual int outputPollHandle() const { return pollHandle(); }
};

// The device table: COM1 and COM2 mapped to the host's lines.
class SerialDevices {
 public:
  virtual ~SerialDevices() = default;
  // The table's entry for port 0 (COM1) or 1 (COM2): a device path, "stdio", "telnet:FD" or
  // "fd:FD".
  virtual std::string deviceName(int portIndex) const = 0;
  // Replaces the port's entry for this run, in any form the table takes (a drop file that hands
  // the door the caller's connection itself names it so).
  virtual void setDeviceName(int portIndex, std::string name) = 0;
  // Takes the port's line for the door's use alone. Raises 68 when it is no line the door can
  // use (missing, not a device, held by another program, a descriptor not open), with the
  // device and the system's reason in the detail.
  virtual std::unique_ptr<SerialDevice> openPort(int portIndex) = 0;
  // DTR and RTS on, left on after the door ends; skipped when the device is missing, held by
  // another program, or has no modem lines.
  virtual void raiseModemLines(int portIndex) = 0;
  // The control file has named the caller's port, before its line is opened: the host may tell
  // from the table's entry whether its console is that line.
  virtual void callerPortNamed(int /*portIndex*/) {}
};

}  // namespace quorvine
