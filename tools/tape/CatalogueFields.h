#pragma once
// The blank-separated fields of a catalogue line, read one at a time; both catalogues (of an
// archive and of a tree) are read with these.

#include <charconv>
#include <optional>
#include <string_view>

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

}  // namespace quorvine::tape
