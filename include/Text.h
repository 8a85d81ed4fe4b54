#pragma once
// Small text helpers with the door's own rules: only byte 32 counts as a trailing blank, and case
// folding touches a to z and A to Z alone.

#include <string>
#include <string_view>

namespace quorvine {

inline std::string trimTrailingSpaces(std::string_view text) {
  size_t end = text.size();
  while (end > 0 && text[end - 1] == ' ') --end;
  return std::string(text.substr(0, end));
}

inline std::string toUpperAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

inline std::string toLowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Caller-supplied bytes made visible: every byte below 32 and byte 127 become "^" and a letter
// ("^J" for a line feed, "^?" for 127), except the control bytes listed in `keep`; everything
// else passes unchanged. Used where such bytes would otherwise act on a log reader's or the
// sysop's terminal.
inline std::string visibleControlBytes(std::string_view text, std::string_view keep = {}) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (keep.find(c) != std::string_view::npos) {
      out += c;
    } else if (byte < 32) {
      out += '^';
      out += static_cast<char>(byte + 64);
    } else if (byte == 127) {
      out += "^?";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace quorvine
