#pragma once
// The error file as the tests compare it: each line's time and call fields
// ("2027-01-04 10:05:19 [NODE] [CALLER] ") apart from its text.

#include <regex>
#include <string>
#include <vector>

namespace testsupport {

struct ErrorFileLine {
  std::string node;    // "-" when the line names none
  std::string caller;  // "-" when the line names none
  std::string text;
  bool stamped = false;  // false for a line some other program wrote as it was
};

inline std::vector<ErrorFileLine> errorFileLines(const std::string& contents) {
  static const std::regex stamped(
      R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \[([^\]]*)\] \[([^\]]*)\] (.*)$)");
  std::vector<ErrorFileLine> lines;
  size_t start = 0;
  while (start < contents.size()) {
    size_t end = contents.find('\n', start);
    if (end == std::string::npos) end = contents.size();
    const std::string line = contents.substr(start, end - start);
    std::smatch parts;
    if (std::regex_match(line, parts, stamped))
      lines.push_back({parts[1], parts[2], parts[3], true});
    else
      lines.push_back({"", "", line, false});
    start = end + 1;
  }
  return lines;
}

// The texts alone, each with its line end, as the file would read without the fields.
inline std::string errorFileTexts(const std::string& contents) {
  std::string texts;
  for (const ErrorFileLine& line : errorFileLines(contents)) texts += line.text + "\n";
  return texts;
}

}  // namespace testsupport
