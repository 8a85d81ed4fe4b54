#pragma once
// The bytes and columns of the channels: the column rule of the console and the log, and the
// modem's output step, whose mode (default, ASC or BIN) decides which bytes go to the line.

#include <cstdint>
#include <string_view>

#include "PortSettings.h"

namespace quorvine {

// The console's and the log's column after `bytes`: carriage return to 0, every byte of 32 or
// more one further (wrapping from 255 to 0), every other byte leaves it as it is.
uint8_t columnAfter(uint8_t column, std::string_view bytes);

class ModemOutputStep {
 public:
  void configure(const PortSettings& settings);
  // Passes one byte the door writes through the mode: `send` gets every byte that goes to the
  // line, and `column` is counted as the bytes are sent, so a failed send leaves it as it was.
  // Here in the header, so that the call for every byte the door sends is not an indirect one.
  template <typename Send>
  void put(uint8_t byte, uint8_t& column, Send&& send);

 private:
  static constexpr uint8_t kBackspace = 8;
  static constexpr uint8_t kTab = 9;
  static constexpr uint8_t kLineFeed = 10;
  static constexpr uint8_t kCarriageReturn = 13;

  enum class Mode { Default, Text, Binary };
  Mode mode_ = Mode::Default;
  bool addLineFeed_ = false;
  bool lastWasCarriageReturn_ = false;
};

template <typename Send>
void ModemOutputStep::put(uint8_t byte, uint8_t& column, Send&& send) {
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
