#include "OutputModes.h"

namespace quorvine {

namespace {

constexpr uint8_t kBackspace = 8;
constexpr uint8_t kTab = 9;
constexpr uint8_t kLineFeed = 10;
constexpr uint8_t kCarriageReturn = 13;

}  // namespace

uint8_t columnAfter(uint8_t column, std::string_view bytes) {
  for (char c : bytes) {
    auto byte = static_cast<uint8_t>(c);
    if (byte == kCarriageReturn) {
      column = 0;
    } else if (byte >= 32) {
      ++column;
    }
  }
  return column;
}

void ModemOutputStep::configure(const PortSettings& settings) {
  mode_ = settings.binaryMode ? Mode::Binary : settings.textMode ? Mode::Text : Mode::Default;
  addLineFeed_ = settings.addLineFeed;
  lastWasCarriageReturn_ = false;
}

void ModemOutputStep::put(uint8_t byte, uint8_t& column, const Send& send) {
  if (mode_ == Mode::Binary) {
    send(byte);
    return;
  }
  bool afterCarriageReturn = lastWasCarriageReturn_;
  lastWasCarriageReturn_ = false;
  if (mode_ == Mode::Text) {
    if (byte == kTab) {
      do {
        send(' ');
        ++column;
      } while (column % 8 != 0);
      return;
    }
    // The only line feed after a carriage return is the one LF adds.
    if (byte == kLineFeed && afterCarriageReturn) return;
  }
  send(byte);
  if (byte >= 32) {
    ++column;
  } else if (byte == kCarriageReturn) {
    column = 0;
    lastWasCarriageReturn_ = true;
    if (addLineFeed_) send(kLineFeed);
  } else if (byte == kBackspace && column > 0) {
    --column;
  }
}

}  // namespace quorvine
