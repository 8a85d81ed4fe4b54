#pragma once
// The bytes and columns of the channels: the column rule of the console and the log, and the
// modem's output step, whose mode (default, ASC or BIN) decides which bytes go to the line.

#include <cstdint>
#include <functional>
#include <string_view>

#include "PortSettings.h"

namespace quorvine {

// The console's and the log's column after `bytes`: carriage return to 0, every byte of 32 or
// more one further (wrapping from 255 to 0), every other byte leaves it as it is.
uint8_t columnAfter(uint8_t column, std::string_view bytes);

class ModemOutputStep {
 public:
  using Send = std::function<void(uint8_t)>;

  void configure(const PortSettings& settings);
  // Passes one byte the door writes through the mode: `send` gets every byte that goes to the
  // line, and `column` is counted as the bytes are sent, so a failed send leaves it as it was.
  void put(uint8_t byte, uint8_t& column, const Send& send);

 private:
  enum class Mode { Default, Text, Binary };
  Mode mode_ = Mode::Default;
  bool addLineFeed_ = false;
  bool lastWasCarriageReturn_ = false;
};

}  // namespace quorvine
