#include "CallerSequences.h"

namespace quorvine {

namespace {

constexpr char kEscape = '\x1b';
// No key a terminal sends is longer; a run without a final byte is no sequence.
constexpr size_t kLongestSequence = 32;

bool isParameter(unsigned char byte) {
  return byte >= 0x30 && byte <= 0x3F;
}
bool isIntermediate(unsigned char byte) {
  return byte >= 0x20 && byte <= 0x2F;
}
bool isFinal(unsigned char byte) {
  return byte >= 0x40 && byte <= 0x7E;
}

}  // namespace

void CallerSequences::hold(char byte, State next, Instant now) {
  held_ += byte;
  lastByte_ = now;
  state_ = next;
}

void CallerSequences::finish() {
  held_.clear();
  state_ = State::idle;
}

void CallerSequences::giveBack(std::vector<std::string>& out) {
  std::string rest = held_.substr(1);
  finish();
  out.emplace_back(1, kEscape);
  // The rest holds no ESC (one would have ended the sequence), so each byte is a key.
  for (char c : rest) out.emplace_back(1, c);
}

void CallerSequences::take(char byte, Instant now, std::vector<std::string>& out) {
  settle(now, out);
  const auto value = static_cast<unsigned char>(byte);
  switch (state_) {
    case State::idle:
      if (byte == kEscape) {
        hold(byte, State::escape, now);
      } else {
        out.emplace_back(1, byte);
      }
      return;
    case State::escape:
      if (byte == '[') {
        hold(byte, State::csi, now);
        return;
      }
      if (byte == 'O') {
        hold(byte, State::ss3, now);
        return;
      }
      break;
    case State::csi:
      if (byte == '[' && held_.size() == 2) {
        hold(byte, State::linuxFunction, now);
        return;
      }
      if (isParameter(value)) {
        hold(byte, State::csi, now);
        return;
      }
      [[fallthrough]];
    case State::csiIntermediate:
      if (isIntermediate(value)) {
        hold(byte, State::csiIntermediate, now);
        return;
      }
      if (isFinal(value)) {
        finish();
        return;
      }
      break;
    case State::linuxFunction:
      if (isFinal(value)) {
        finish();
        return;
      }
      break;
    case State::ss3:
      // xterm's modifier forms put a parameter between O and the final byte (ESC O 5 Q).
      if (isParameter(value)) {
        hold(byte, State::ss3, now);
        return;
      }
      if (isFinal(value)) {
        finish();
        return;
      }
      break;
  }
  // No sequence goes on with this byte: what is held goes back, and the byte starts afresh.
  giveBack(out);
  take(byte, now, out);
}

void CallerSequences::settle(Instant now, std::vector<std::string>& out) {
  if (state_ == State::idle) return;
  if (lastByte_ + callerEscapeWait <= now || held_.size() >= kLongestSequence) giveBack(out);
}

std::optional<Instant> CallerSequences::deadline() const {
  if (state_ == State::idle) return std::nullopt;
  return lastByte_ + callerEscapeWait;
}

}  // namespace quorvine
