#pragma once
// Small text helpers with the door's own rules: only byte 32 counts as a trailing blank, and case
// folding touches a to z and A to Z alone.

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvine {

inline std::string trimTrailingSpaces(std::string_view text) {
  size_t end = text.size();
  while (end > 0 && text[end - 1] == ' ') --end;
  return std::string(text.substr(0, end));
}

// Without the spaces and tabs before and after it.
inline std::string trimBlanks(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(" \t") - first + 1));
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

// cat -v's stand-in for one byte: "^" and a letter below 32 ("^J"), "^?" for 127, and "M-" in
// front of the same for bytes from 0x80 on ("M-^[" for 0x9B, an 8-bit CSI; "M-b" for 0xE2).
inline void appendStandIn(std::string& out, unsigned char byte) {
  if (byte >= 0x80) {
    out += "M-";
    byte = static_cast<unsigned char>(byte - 0x80);
  }
  if (byte == 127) {
    out += "^?";
  } else if (byte < 32) {
    out += '^';
    out += static_cast<char>(byte + 64);
  } else {
    out += static_cast<char>(byte);
  }
}

// The Unicode characters that reorder or hide text without being controls themselves: the
// bidirectional marks, embeddings, overrides and isolates (U+061C, U+200E, U+200F, U+202A to
// U+202E, U+2066 to U+2069), the invisible format characters (U+200B to U+200D, U+2060 to
// U+2064, U+FEFF) and the line and paragraph separators (U+2028, U+2029), which a terminal or
// a viewer of the log may act on.
inline bool isReorderingCharacter(char32_t c) {
  return c == 0x061C || (c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) ||
         (c >= 0x2060 && c <= 0x2064) || (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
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

// The code point of a well-formed UTF-8 character of `length` bytes at the start of `bytes`.
inline char32_t utf8CodePoint(std::string_view bytes, size_t length) {
  static constexpr unsigned char leadMask[] = {0, 0, 0x1F, 0x0F, 0x07};
  char32_t c = static_cast<unsigned char>(bytes[0]) & leadMask[length];
  for (size_t i = 1; i < length; ++i) c = (c << 6) | (static_cast<unsigned char>(bytes[i]) & 0x3F);
  return c;
}

// Caller-supplied bytes made visible, as cat -v shows them: every byte below 32 and byte 127
// ("^J", "^?"), and the C1 controls, both as single bytes 0x80 to 0x9F ("M-^[") and as the
// UTF-8 characters U+0080 to U+009F (C2 80 to C2 9F, "M-BM-^["), which terminals act on just
// as they act on ESC; and the characters that reorder what the reader sees
// (isReorderingCharacter: U+202E is "M-bM-^@M-."). The ASCII control bytes listed in `keep`
// pass; so does every other well-formed UTF-8 character (a name like "Groß" stays readable)
// and every other byte.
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
    } else if (length > 0 && isReorderingCharacter(utf8CodePoint(text.substr(at), length))) {
      for (size_t i = 0; i < length; ++i)
        appendStandIn(out, static_cast<unsigned char>(text[at + i]));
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

// One or more of the digits 0 to 9 and nothing else.
inline bool allDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// A 16-bit number as BASIC prints it: a minus sign or a blank, then the digits ("-5", " 12").
inline std::string signedDecimal(int16_t value) {
  int wide = value;
  return (wide < 0 ? "-" : " ") + std::to_string(wide < 0 ? -wide : wide);
}

}  // namespace quorvine
