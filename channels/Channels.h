#pragma once
// The three output channels (LocalScreen, ModemChannel, LogFile) with their bytes, line ends and
// columns; modem input as the key wait sees it; and the local display itself.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "SerialPort.h"
#include "platform/Platform.h"

namespace quorvine {

enum Channel { LocalScreen, ModemChannel, LogFile };

class Channels {
 public:
  // checkEvents runs before every channel write (the hot key and timeout take effect there).
  Channels(Platform& platform, std::function<void()> checkEvents);
  ~Channels();

  void openLocalScreen();
  void openLogFile(std::string_view path);
  void openModemChannel(std::string_view portSpec);
  bool isOpen(Channel channel) const;

  void putText(Channel channel, std::string_view text);
  // As putText for text that came from the caller (an echoed key, the typed file name): on the
  // local console every control byte other than CR, LF and BS, and byte 127, is shown as a
  // visible stand-in ("^[" for ESC) so that no caller can drive the sysop's terminal. Columns,
  // the modem side and the log get the bytes as they are.
  void putCallerText(Channel channel, std::string_view text);
  // A key the caller typed, given back as its echo (or the echo's erasing "\b \b"): as
  // putCallerText, except that nothing goes to the modem when the caller's terminal echoes its
  // own keys (a telnet caller that said DONT ECHO); the column moves as that echo moves it.
  void echoCallerKey(Channel channel, std::string_view key);
  // Text of `width` bytes that the log makes only when its group is written (the other channels
  // at once); the column moves by `width` now.
  void putTextLater(Channel channel, size_t width, std::function<std::string()> make);
  void putNumber(Channel channel, int16_t value);
  void tabTo(Channel channel, int column);
  void endLine(Channel channel);
  uint8_t column(Channel channel) const;

  // True when a received byte waits; never waits itself. In ASC mode the byte looked at is kept
  // for the next read, and the answer is false once byte 26 has arrived. False while the modem
  // channel is not open. A caller's line that has gone (a hang-up: a pseudo-terminal's or
  // socket's end) with nothing left to read raises 24, so no wait goes on for a key that cannot
  // come.
  bool modemHasInput();
  // The next `count` received bytes, oldest first, waiting for each. Raises 57 or 69 for a
  // pending receive failure, 62 in ASC mode at byte 26, 52 when the channel is not open.
  std::string readModem(int count);

  // Closes every open channel: the run's log group is written (or reported, LogBlock says how),
  // the port is closed. A channel counts as closed from the start of its own close, so a close
  // that raises is not tried again.
  void closeAllChannels();

  void clearLocalDisplay();
  void placeLocalCursor(int row, int column);
  void showLocalLine(std::string_view text);
  void showLocalCursor();

  SerialPort& serialPort();
  // Whether the caller's line has gone (a hang-up), looked at now; false without a modem channel.
  bool callerHasGone();

 private:
  void beginWrite(Channel channel);
  void raiseIfCallerHasGone();
  // Writes bytes to one channel and counts its column; `shownLocally` is what the console
  // gets in their place.
  void write(Channel channel, std::string_view bytes, std::string_view shownLocally);
  void writeLineEnd(Channel channel);

  struct State;
  Platform& platform_;
  std::function<void()> checkEvents_;
  std::unique_ptr<State> state_;
};

}  // namespace quorvine
