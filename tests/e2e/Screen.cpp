/*
 * Builds expected output by tracking the column as text goes in: put moves it, end sets it to 0,
 * and tab reads it to work out the blanks. In binary mode it stays at 0. withoutDisplayControls
 * cuts a real transcript down to what can be compared with such a screen.
 */
#include "tests/e2e/Screen.h"

namespace e2e {

Screen& Screen::tab(int column) {
  // Columns count from 1: with column_ at 10, tab(41) adds 30 blanks; with it at 50, the line ends
  // first and 40 follow.
  int target = column < 1 ? 0 : (column - 1) % 255;
  if (column_ > target) end();
  bytes_.append(static_cast<size_t>(target - column_), ' ');
  if (!binary_) column_ = target;
  return *this;
}

Screen& Screen::put(std::string_view text) {
  for (char c : text) {
    bytes_ += c;
    if (binary_) continue;
    auto byte = static_cast<unsigned char>(c);
    if (byte == 13)
      column_ = 0;
    else if (byte >= 32)
      column_ = (column_ + 1) % 256;
  }
  return *this;
}

Screen& Screen::end() {
  bytes_ += lineEnd_;
  column_ = 0;
  return *this;
}

Screen& Screen::emptyLines(int count) {
  for (int i = 0; i < count; ++i) end();
  return *this;
}

Screen& Screen::crLines(int count) {
  for (int i = 0; i < count; ++i) put("\r").end();
  return *this;
}

std::string withoutDisplayControls(std::string_view console) {
  // The attribute reset the door leaves the console with at its end (xterm's sgr0).
  constexpr std::string_view kClosingReset = "\x1b(B\x1b[m";
  // Must come before the loop, which would keep this reset: ESC ( opens no CSI, and the second
  // half ends in m.
  if (console.ends_with(kClosingReset)) console.remove_suffix(kClosingReset.size());
  std::string out;
  for (size_t i = 0; i < console.size(); ++i) {
    if (console[i] == '\x1b' && i + 1 < console.size() && console[i + 1] == '[') {
      size_t j = i + 2;
      while (j < console.size() && (console[j] < 0x40 || console[j] > 0x7E)) ++j;
      if (j < console.size() && console[j] != 'm') {
        i = j;
        continue;
      }
    }
    out += console[i];
  }
  return out;
}

}  // namespace e2e
