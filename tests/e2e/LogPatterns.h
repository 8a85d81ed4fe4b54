#pragma once
// Activity-log lines as regular expressions: the marker, the date-and-time stamp (which a test
// cannot know), then the event's text, all else literal.

#include <regex>
#include <string>
#include <string_view>

namespace e2e {

inline constexpr std::string_view kStamp = R"(\d\d [A-Z][a-z]{2} \d\d  \d\d:\d\d:\d\d)";
inline const std::string kSeparator = [] {
  std::string line;
  for (int i = 0; i < 37; ++i) line += "-=";
  return line;
}();

inline std::string literal(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (std::string_view(R"(\^$.|?*+()[]{}-/)").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

// True when `line` is `marker`, a stamp, then `text`.
inline bool isLogEntry(const std::string& line, std::string_view marker, std::string_view text) {
  return std::regex_match(line, std::regex(literal(marker) + std::string(kStamp) + literal(text)));
}

}  // namespace e2e
