/*
 * Follows the text column of console and log output, and turns port settings into the state that
 * the header's put works from.
 */
#include "OutputModes.h"

namespace quorvine {

namespace {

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
  // Binary wins if both flags are set, though readOption refuses that pair.
  mode_ = settings.binaryMode ? Mode::Binary : settings.textMode ? Mode::Text : Mode::Default;
  addLineFeed_ = settings.addLineFeed;
  lastWasCarriageReturn_ = false;
}

}  // namespace quorvine
