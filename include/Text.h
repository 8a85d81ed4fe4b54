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

// cat -v's stand-in for one control byte: "^" and a letter below 32 ("^J"), "^?" for 127, and
// "M-" in front of the same for the C1 controls 0x80 to 0x9F ("M-^[" for 0x9B, an 8-bit CSI).
inline void appendStandIn(std::string& out, unsigned char byte) {
  if (byte >= 0x80) {
    out += "M-";
    byte = static_cast<unsigned char>(byte - 0x80);
  }
  if (byte == 127) {
    out += "^?";
  } else {
    out += '^';
    out += static_cast<char>(byte + 64);
  }
}

// The length of the well-formed UTF-8 character (two to four bytes) that starts at `at`, or 0
// when none starts there.
inline size_t utf8CharacterLength(std::string_view text, size_t at) {
  auto byte = [&](size_t i) {
    return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0;
  };
  auto follows = [&](size_t i, unsigned char low = 0x80, unsigned char high = 0xBF) {
    return byte(i) >= low && byte(i) <= high;
  };
  unsigned char lead = byte(0);
  if (lead >= 0xC2 && lead <= 0xDF) return follows(1) ? 2 : 0;
  if (lead == 0xE0) return follows(1, 0xA0) && follows(2) ? 3 : 0;
  if (lead == 0xED) return follows(1, 0x80, 0x9F) && follows(2) ? 3 : 0;
  if (lead >= 0xE1 && lead <= 0xEF) return follows(1) && follows(2) ? 3 : 0;
  if (lead == 0xF0) return follows(1, 0x90) && follows(2) && follows(3) ? 4 : 0;
  if (lead >= 0xF1 && lead <= 0xF3) return follows(1) && follows(2) && follows(3) ? 4 : 0;
  if (lead == 0xF4) return follows(1, 0x80, 0x8F) && follows(2) && follows(3) ? 4 : 0;
  return 0;
}

// Caller-supplied bytes made visible, as cat -v shows them: every byte below 32 and byte 127
// ("^J", "^?"), and the C1 controls, both as single bytes 0x80 to 0x9F ("M-^[") and as the
// UTF-8 characters U+0080 to U+009F (C2 80 to C2 9F, "M-BM-^["), which terminals act on just
// as they act on ESC. The ASCII control bytes listed in `keep` pass; so does every other
// well-formed UTF-8 character (a name like "Groß" stays readable) and every other byte.
inline std::string visibleControlBytes(std::string_view text, std::string_view keep = {}) {
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    char c = text[at];
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      if ((byte < 32 || byte == 127) && keep.find(c) == std::string_view::npos)
        appendStandIn(out, byte);
      else
        out += c;
      ++at;
      continue;
    }
    size_t length = utf8CharacterLength(text, at);
    if (length == 2 && byte == 0xC2 && static_cast<unsigned char>(text[at + 1]) <= 0x9F) {
      out += "M-B";
      appendStandIn(out, static_cast<unsigned char>(text[at + 1]));
    } else if (length > 0) {
      out.append(text.substr(at, length));
    } else if (byte <= 0x9F) {
      appendStandIn(out, byte);
    } else {
      out += c;
    }
    at += length > 0 ? length : 1;
  }
  return out;
}

}  // namespace quorvine
