#pragma once
// The PC keyboard, rebuilt on the console's byte stream: bytes are decoded into key texts (a
// character as its code; Backspace as 8; keys without a character code as a zero byte followed
// by the PC scan code), F10 in any of its modifier forms is taken as the hot key while trapping
// is on, and every other key waits in a buffer until a poll takes it, one per poll.

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Clock.h"
#include "Console.h"

namespace quorvine {

class KeyDecoder;

class LocalKeyboard {
 public:
  LocalKeyboard(Console& console, const Clock& clock);
  ~LocalKeyboard();

  void setHotKeyTrap(bool on);
  // Takes what the console has delivered and decodes it; a trapped F10 calls onHotKey instead
  // of reaching the buffer. An incomplete sequence waits until decoderDeadline().
  void pump(const std::function<void()>& onHotKey);
  // The next buffered key text, if any.
  std::optional<std::string> takeKey();
  // When an incomplete sequence (a lone ESC so far) must be settled.
  std::optional<Instant> decoderDeadline() const;

 private:
  Console& console_;
  const Clock& clock_;
  std::unique_ptr<KeyDecoder> decoder_;  // built with the first key
  std::deque<std::string> buffer_;
  bool trapHotKey_ = false;
};

}  // namespace quorvine
