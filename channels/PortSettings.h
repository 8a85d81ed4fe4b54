#pragma once
// The serial port's settings as read from an open string such as "COM2:2400,N,8,1,CD1000".

#include <cstdint>
#include <span>
#include <string_view>

namespace quorvine {

struct PortSettings {
  bool isSerialPort = false;  // false: the text names an ordinary file or device
  int portIndex = 0;          // 0 for COM1, 1 for COM2
  uint32_t speed = 300;
  char parity = 'E';
  int dataBits = 7;
  int stopBitsTimesTwo = 2;  // 2: one, 3: one and a half, 4: two
  uint16_t ctsTimeout = 1000;
  uint16_t dsrTimeout = 1000;
  uint16_t cdTimeout = 0;
  uint16_t openTimeout = 10000;
  bool suppressRts = false;
  bool addLineFeed = false;
  bool checkParity = false;
  bool textMode = false;
  bool binaryMode = false;
  uint16_t receiveQueueSize = 512;
  uint16_t transmitQueueSize = 512;
};

// Reads the open string. Raises 64 for a text it refuses. Speeds are not checked here (the open
// refuses a speed outside the list, after taking the port, on a line where rates mean
// something); any number of digits reads, a speed beyond 32 bits as the largest. A text that does
// not name COM1: or COM2: is not read further: it comes back with isSerialPort false and no line
// watched.
PortSettings readPortSpec(std::string_view portSpec);

// The rates the port opens a physical line at, slowest first: the PC's eleven and the four that
// today's modems and adapters run at. Any other ends the call with error 64; a pseudo-terminal or
// a socket has no rate and takes any.
std::span<const uint32_t> acceptedSpeeds();
bool speedAccepted(uint32_t speed);

}  // namespace quorvine
