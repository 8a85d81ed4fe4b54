#pragma once
// Escape sequences in the caller's byte stream. Cursor and function keys arrive from a
// terminal as CSI (ESC [ parameters intermediates final) or SS3 (ESC O parameters final)
// sequences, and the Linux console's F1 to F5 as ESC [ [ letter. A whole sequence is one key
// that the door has no use for: it is taken out of the stream and answers nothing. An ESC that
// no sequence follows within `callerEscapeWait` of the last byte stays the Esc key; a sequence
// that breaks off (a byte no sequence holds, a stall, an overlong one) gives its bytes back as
// ordinary keys, so that nothing typed is lost.

#include <optional>
#include <string>
#include <vector>

#include "platform/Clock.h"

namespace quorvine {

// Longer than the local keyboard's wait: the caller's bytes cross a modem or a network, where
// a sequence may be cut between packets.
inline constexpr Instant callerEscapeWait = std::chrono::milliseconds(250);

class CallerSequences {
 public:
  // Takes one byte received at `now`; appends the keys it finishes (one byte each) to `out`.
  void take(char byte, Instant now, std::vector<std::string>& out);
  // Gives back what is held once its wait has ended by `now`.
  void settle(Instant now, std::vector<std::string>& out);
  // When what is held must be settled; none when nothing is held.
  std::optional<Instant> deadline() const;

 private:
  enum class State { idle, escape, csi, csiIntermediate, linuxFunction, ss3 };

  void hold(char byte, State next, Instant now);
  void giveBack(std::vector<std::string>& out);  // ESC a key, the rest ordinary keys
  void finish();                                 // the held sequence is taken out

  State state_ = State::idle;
  std::string held_;
  Instant lastByte_{};
};

}  // namespace quorvine
