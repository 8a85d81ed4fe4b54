#include "CallerData.h"
#include "include/ErrorNumbers.h"

namespace quorvine {

namespace {
constexpr char kCarriageReturn = '\r';
constexpr char kLineFeed = '\n';
constexpr char kEndOfFile = '\x1a';
}  // namespace

std::vector<std::string> readTextLines(std::string_view bytes, size_t maxLines) {
  auto end = bytes.find(kEndOfFile);
  if (end == std::string_view::npos) end = bytes.size();

  std::vector<std::string> lines;
  size_t pos = 0;
  // Any byte left before the end, even a lone zero byte, is one more line to read.
  while (pos < end) {
    if (lines.size() == maxLines)
      raiseError(err::SubscriptOutOfRange,
                 "caller data has more than " + std::to_string(maxLines) + " lines");
    std::string line;
    for (; pos < end && bytes[pos] != kCarriageReturn && bytes[pos] != kLineFeed; ++pos)
      if (bytes[pos] != '\0') line += bytes[pos];
    // DOS BBSes end lines in CR LF, Linux ones in LF alone, a few in CR alone; a file that
    // mixes them still reads line by line.
    if (pos < end && bytes[pos++] == kCarriageReturn && pos < end && bytes[pos] == kLineFeed) ++pos;
    lines.push_back(std::move(line));
  }
  return lines;
}

std::string textLine(const std::vector<std::string>& lines, size_t number) {
  return number >= 1 && number <= lines.size() ? lines[number - 1] : std::string();
}

}  // namespace quorvine
