#pragma once
// The bytes a door channel should carry, built from the screen layout rules: a column that
// counts bytes of 32 and up since the last carriage return, moving to a column with blanks (and
// a line end first when already past it), and the channel's own line end. The tests build what
// they expect with it instead of copying the program's output.

#include <string>
#include <string_view>

namespace e2e {

struct Colours {
  std::string red, yellow, blue, green, blink;
  static Colours plain() { return {}; }
  static Colours ansi() {
    return {"\x1b[0;1;31;40m", "\x1b[0;1;33;40m", "\x1b[0;1;34;40m", "\x1b[0;1;32;40m", "\x1b[5m"};
  }
};

class Screen {
 public:
  static Screen console() { return Screen("\r\n", false); }
  // The caller's line: CR alone, or CR LF with the LF option; BIN counts no columns at all.
  static Screen modem(bool addLineFeed = false) {
    return Screen(addLineFeed ? "\r\n" : "\r", false);
  }
  static Screen modemBinary() { return Screen("\r", true); }

  Screen& tab(int column);
  Screen& put(std::string_view text);
  Screen& end();
  Screen& emptyLines(int count);
  Screen& crLines(int count);  // a carriage return followed by a line end, `count` times

  const std::string& bytes() const { return bytes_; }
  int column() const { return column_; }

 private:
  Screen(std::string lineEnd, bool binary) : lineEnd_(std::move(lineEnd)), binary_(binary) {}
  std::string lineEnd_;
  bool binary_;
  std::string bytes_;
  int column_ = 0;
};

// Terminal control sequences that only work the local display (clear, cursor moves, cursor
// visibility: every CSI sequence that is not a colour, and the attribute reset that ends a run
// which wrote to the console) taken out of a console transcript, which leaves the bytes written
// through the console channel.
std::string withoutDisplayControls(std::string_view console);

}  // namespace e2e
