#pragma once
// The terminal settings of a transfer, worked out from what the line had. Pure, so that tests
// can check them for any framing the door may have left on the line.

#include <termios.h>

#include <cstdint>
#include <optional>
#include <string>

namespace quorvine::dsz {

// termios speed constant to bits per second; 0 for one it does not know. Knows every rate the
// door accepts: 75 to 19200 and 38400, 57600, 115200, 230400 (and the faster ones).
std::uint64_t speedInBits(speed_t speed);
// The fastest termios speed constant that is not above `bitsPerSecond`; nothing below 75.
std::optional<speed_t> speedCodeAtMost(std::uint64_t bitsPerSecond);

struct TransferSettingsRequest {
  bool hardwareFlow = false;  // RTS/CTS
  bool keepHangUp = true;     // HUPCL as the line had it; false clears it
};

// Raw and 8-bit clean for Zmodem, Xmodem and Ymodem: 8 data bits and no parity whatever framing
// the door used, no input or output processing, no XON/XOFF (Zmodem escapes those bytes itself,
// and in Xmodem and Ymodem the driver would take data bytes 17 and 19 out of the stream),
// receiver on, modem status ignored by the driver (CLOCAL; carrier is watched here instead).
// Speed and stop bits stay as they were.
termios transferSettings(const termios& current, const TransferSettingsRequest& request);

// Whether `handshake both` may turn on RTS/CTS: only when CTS is on at the start, or when the
// line has no modem lines (`modemLines` empty: a pseudo-terminal, where the flag does nothing).
// A cable without CTS would otherwise hold every byte for ever.
struct FlowDecision {
  bool hardwareFlow = false;
  std::string note;  // for the error file when the request is not followed
};
FlowDecision decideHardwareFlow(bool requested, std::optional<int> modemLines,
                                const std::string& lineName);

}  // namespace quorvine::dsz
