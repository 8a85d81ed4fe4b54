#pragma once
// The caller's bytes as keys, the way terminals send them: every byte from the modem is a key of
// its own, in the order received; bytes that arrive together wait in the port's receive queue
// and are taken one per wait. A line feed or a zero byte straight after a carriage return in the
// caller's stream is part of that Enter (CR LF terminals, telnet's CR NUL) and is dropped, also
// when it arrives in a later read than the carriage return; a line feed on its own is Enter
// (line-mode telnet clients, netcat). A cursor or function key's escape sequence is taken out
// whole and answers nothing (CallerSequences).

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "CallerSequences.h"
#include "include/Door.h"

namespace quorvine {

class CallerKeys {
 public:
  // The caller's next key if a byte waits at the modem or an ESC's wait has ended; never waits.
  // Nothing while the modem channel is not open.
  std::optional<std::string> take(Door& door);
  // When an ESC held now, that no sequence followed, becomes the Esc key.
  std::optional<Instant> deadline() const { return sequences_.deadline(); }

 private:
  void deliver(std::vector<std::string>& keys);

  CallerSequences sequences_;
  std::vector<std::string> finished_;
  std::deque<std::string> ready_;
  bool afterCarriageReturn_ = false;
};

// Backspace from either side: the local keyboard's 8, or 127, which most terminals send.
inline bool isBackspace(const std::string& key) {
  return key == "\b" || key == "\x7f";
}

}  // namespace quorvine
