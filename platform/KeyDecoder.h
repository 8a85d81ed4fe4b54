#pragma once
// Turns the console's byte stream into key texts. Terminals send keys without a character code
// as escape sequences; a sequence may arrive split over several reads, so an ESC that could
// still start one waits up to `escapeWait` after it arrived before it counts as the Esc key.
// Bytes that start no known sequence are never lost: the ESC becomes Esc and the bytes after it
// are decoded again as ordinary input.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Clock.h"
#include "Console.h"

namespace quorvine {

inline constexpr int hotKeyScanCode = 68;  // F10
inline constexpr Instant escapeWait = std::chrono::milliseconds(50);

struct DecodedKey {
  // One character, or a zero byte followed by the scan code. F10 has its text too ("\0" "\x44"),
  // for the time before hot-key trapping is switched on.
  std::string text;
  bool hotKey = false;  // F10, alone or with any modifier
};

// The forms xterm, VT220, rxvt, tmux, screen and the Linux console send, in normal and in
// application cursor mode, modifier forms included. The decoder knows them without being told
// (from a table sorted when the program is compiled); this list of them is for those who want
// to see them.
std::vector<KeySequence> builtInKeySequences();

class KeyDecoder {
 public:
  // `terminalKeys` (terminfo for the terminal in use) take precedence over the built-in forms.
  explicit KeyDecoder(const std::vector<KeySequence>& terminalKeys);

  // Decodes bytes that arrived at `arrived`, appending finished keys to `out`.
  void feed(std::string_view bytes, Instant arrived, std::vector<DecodedKey>& out);
  // Settles an incomplete sequence whose wait has ended by `now`.
  void settle(Instant now, std::vector<DecodedKey>& out);
  // When the incomplete sequence held now must be settled; none when nothing is held.
  std::optional<Instant> deadline() const;

 private:
  struct TerminalKey {
    std::string bytes;
    int scanCode;
  };

  void learn(const KeySequence& key);
  void take(char byte, Instant arrived, std::vector<DecodedKey>& out);
  void resolve(bool waitEnded, std::vector<DecodedKey>& out);
  bool isProperPrefix(std::string_view bytes) const;
  std::optional<int> scanCodeOf(std::string_view bytes) const;

  // Sorted by bytes; of equal ones the first learnt comes first. Consulted before the
  // built-in table.
  std::vector<TerminalKey> terminal_;
  std::string held_;                // an incomplete sequence, starting with ESC
  std::vector<Instant> heldTimes_;  // when each held byte arrived
};

}  // namespace quorvine
