#pragma once
// The door's screens for a console that cannot show colours or move the cursor ($TERM dumb,
// unset or unknown to terminfo): the text goes through, every escape sequence (ESC [ ... final
// byte, or ESC and one byte) is left out. A sequence split over several writes is still one.

#include <string>
#include <string_view>

namespace quorvine {

class EscapeFilter {
 public:
  std::string pass(std::string_view bytes);

 private:
  enum class State { text, escape, controlSequence };
  State state_ = State::text;
};

}  // namespace quorvine
