#include "EscapeFilter.h"

namespace quorvine {

namespace {

constexpr char kEscape = '\x1b';

// ECMA-48: a control sequence's parameter and intermediate bytes are 0x20 to 0x3F, its final
// byte 0x40 to 0x7E.
bool endsControlSequence(char c) {
  return c >= 0x40 && c <= 0x7E;
}

}  // namespace

std::string EscapeFilter::pass(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    switch (state_) {
      case State::text:
        if (c == kEscape)
          state_ = State::escape;
        else
          out += c;
        break;
      case State::escape:
        state_ = c == '[' ? State::controlSequence : State::text;
        break;
      case State::controlSequence:
        if (endsControlSequence(c)) state_ = State::text;
        break;
    }
  }
  return out;
}

}  // namespace quorvine
