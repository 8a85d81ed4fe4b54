#include "LocalKeyboard.h"

#include <vector>

#include "KeyDecoder.h"

namespace quorvine {

LocalKeyboard::LocalKeyboard(Console& console, const Clock& clock)
    : console_(console), clock_(clock) {}

LocalKeyboard::~LocalKeyboard() = default;

void LocalKeyboard::setHotKeyTrap(bool on) {
  trapHotKey_ = on;
}

void LocalKeyboard::pump(const std::function<void()>& onHotKey) {
  const std::string bytes = console_.readInput();
  // The door looks before every channel write: nothing typed and nothing held is nothing to do.
  if (bytes.empty() && !decoderDeadline()) return;
  // The terminal's key strings are asked for when the first key arrives, not at every start.
  if (!decoder_) decoder_ = std::make_unique<KeyDecoder>(console_.keySequences());
  const Instant now = clock_.now();
  std::vector<DecodedKey> keys;
  decoder_->feed(bytes, now, keys);
  decoder_->settle(now, keys);
  for (auto& key : keys) {
    // Keys decoded before the F10 are already in the buffer when the handler runs.
    if (key.hotKey && trapHotKey_) {
      onHotKey();
    } else {
      buffer_.push_back(std::move(key.text));
    }
  }
}

std::optional<std::string> LocalKeyboard::takeKey() {
  if (buffer_.empty()) return std::nullopt;
  std::string key = std::move(buffer_.front());
  buffer_.pop_front();
  return key;
}

std::optional<Instant> LocalKeyboard::decoderDeadline() const {
  if (!decoder_) return std::nullopt;
  return decoder_->deadline();
}

}  // namespace quorvine
