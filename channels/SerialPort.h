#pragma once
// The serial port behind the modem channel, as a UART with its background work: receive and
// transmit queues, the watched modem lines with their time-outs, the hold state, line errors and
// overflow. The background work runs inside the door's single thread, whenever the port is
// used or waited on (service()).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "PortSettings.h"
#include "platform/Platform.h"

namespace quorvine {

class SerialPort {
 public:
  SerialPort(SerialDevices& devices, const Clock& clock, Waiter& waiter);
  ~SerialPort();

  // Reads portSpec, takes the port and programs it, raises the lines and waits for the watched
  // ones. Raises 64, 55, 7, 68 (also for a name other than COM1: or COM2:) or 24.
  void openSerialPort(std::string_view portSpec);
  bool isOpen() const;
  const PortSettings& settings() const;

  void sendSerialByte(uint8_t byte);  // waits; raises 24 when a watched line stays off
  // Passes what sendSerialByte queued on to the device now, as far as it takes it.
  void flushOutput();
  size_t receivedCount();      // never waits
  uint8_t takeReceivedByte();  // waits; raises 57 or 69 first when one is pending
  void closeSerialPort();
  // Hands the line to an external program with DTR on and RTS off, and takes it back with the
  // same settings. The line stays the door's meanwhile (its locks, its descriptors); what
  // arrives on it is the program's. A resumption that fails leaves the port released but
  // counted as open: sending then raises 24 (the caller cannot be reached), nothing counts as
  // received, and taking a byte raises 57. Neither call reports a failure.
  void suspendModem();
  void resumeModem();
  // A condition under which the port's waits stop at once (a termination signal): the line
  // watch fails, and a take with nothing queued raises 24, so no wait outlives the run.
  void giveUpWaitingWhen(std::function<bool()> condition);

  // The device behind the port (nullptr when none is open).
  SerialDevice* device();
  // What a wait elsewhere (the key poll) must also watch for the port's background work to go
  // on: its device for input, for output while queued bytes can leave, and the next moment the
  // modem lines must be looked at while a watched line is off.
  void addToWait(WaitFor& what, std::optional<Instant>& deadline) const;
  // The background work: take what the device received, pass queued output on, look at the
  // modem lines. Cheap; call it freely.
  void service();
  // Drops what has arrived and not been taken, here and in the device.
  void discardInput();
  // Output the door has queued or the device still holds: not yet on its way to the caller.
  bool outputQueued() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// DTR and RTS on at exit, on the port commPort names (trailing blanks removed, in any case):
// "COM1:" or "COM2:". Any other text, or a control record not yet read (all zero bytes), names
// no port, and no device is touched.
void raiseModemLines(SerialDevices& devices, std::string_view commPort);

}  // namespace quorvine
