#pragma once
// The blank-separated fields of a catalogue line, read one at a time; both catalogues (of an
// archive and of a tree) are read with these.

#include <charconv>
#include <optional>
#include <string_view>
#include <utility>

namespace quorvine::tape {

// Splits off the next field; nothing at the end of the line or for an empty field.
inline std::optional<std::string_view> field(std::string_view& rest) {
  if (rest.empty()) return std::nullopt;
  const auto blank = rest.find(' ');
  const std::string_view word = rest.substr(0, blank);
  rest = blank == std::string_view::npos ? std::string_view{} : rest.substr(blank + 1);
  if (word.empty()) return std::nullopt;
  return word;
}

// The next field as a whole number in `base`; false for anything else.
template <typename Number>
bool number(std::string_view& rest, Number& value, int base = 10) {
  const auto word = field(rest);
  if (!word) return false;
  const auto [end, error] = std::from_chars(word->data(), word->data() + word->size(), value, base);
  return error == std::errc() && end == word->data() + word->size();
}

// Reads a whole catalogue: its first line must be `magic`, and every line after it ends in a
// newline and goes to `takeLine` with its first field (the line's kind) split off. False for a
// text that is no whole catalogue of this version or a line that `takeLine` refuses.
template <typename TakeLine>
bool readCatalogueLines(std::string_view text, std::string_view magic, TakeLine&& takeLine) {
  bool sawMagic = false;
  while (!text.empty()) {
    const auto newline = text.find('\n');
    if (newline == std::string_view::npos) return false;  // a cut-off last line
    std::string_view line = text.substr(0, newline);
    text.remove_prefix(newline + 1);
    if (!sawMagic) {
      if (line != magic) return false;
      sawMagic = true;
      continue;
    }
    const auto kind = field(line);
    if (!kind || !takeLine(*kind, line)) return false;
  }
  return sawMagic;
}

}  // namespace quorvine::tape
