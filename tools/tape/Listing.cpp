/*
 * Formats members as text tables, one for callers and one with a verdict for each member. Both
 * functions first measure the columns over all rows and then print, so the widths fit the whole
 * list. Widths count bytes, not displayed characters.
 */
#include "tools/tape/Listing.h"

#include <algorithm>

namespace quorvine::tape {

namespace {

// Has the 16 characters of a formatted date, so the columns after it stay aligned.
constexpr const char* kUnknownDate = "0000-00-00 00:00";
constexpr const char* kLineEnd = "\r\n";
// With a size of up to 12 digits and the date, the widest name column that keeps a line within
// 79 columns.
constexpr std::size_t kWidestNameColumn = 40;

// Shown in the machine's local time zone.
std::string dateText(std::time_t when) {
  std::tm local{};
  if (localtime_r(&when, &local) == nullptr) return kUnknownDate;
  char text[32];
  if (std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local) == 0) return kUnknownDate;
  return text;
}

std::string padRight(const std::string& text, std::size_t width) {
  // The comparison guards the unsigned subtraction; text that is already too long comes back
  // unchanged.
  return text + std::string(width > text.size() ? width - text.size() : 0, ' ');
}

std::string padLeft(const std::string& text, std::size_t width) {
  return std::string(width > text.size() ? width - text.size() : 0, ' ') + text;
}

}  // namespace

std::string formatListing(const std::vector<ListedMember>& members) {
  // The length of "Name" and of "Size", so the headings fit above short values.
  std::size_t nameWidth = 4;
  std::size_t sizeWidth = 4;
  for (const ListedMember& member : members) {
    nameWidth = std::max(nameWidth, std::min(member.name.size(), kWidestNameColumn));
    sizeWidth = std::max(sizeWidth, std::to_string(member.size).size());
  }
  std::string out =
      padRight("Name", nameWidth) + "  " + padLeft("Size", sizeWidth) + "  Date" + kLineEnd;
  for (const ListedMember& member : members) {
    std::string name = member.name;
    // The column is narrower than a name only when the name exceeds 40 bytes. A name of 41 goes on
    // a line of its own, with its size and date below a blank name column.
    if (name.size() > nameWidth) {
      out += name + kLineEnd;
      name.clear();
    }
    out += padRight(name, nameWidth) + "  " + padLeft(std::to_string(member.size), sizeWidth) +
           "  " + dateText(member.mtime) + kLineEnd;
  }
  return out;
}

std::string formatEveryMember(const std::vector<MemberLine>& lines) {
  std::size_t pathWidth = 4;
  std::size_t sizeWidth = 4;
  for (const MemberLine& line : lines) {
    pathWidth = std::max(pathWidth, std::min(line.path.size(), kWidestNameColumn));
    sizeWidth = std::max(sizeWidth, std::to_string(line.size).size());
  }
  // The blanks after "Date" cover the rest of a 16-character date and the gap of two.
  std::string out = padRight("Member", pathWidth) + "  " + padLeft("Size", sizeWidth) +
                    "  Date              Caller asks for\n";
  for (const MemberLine& line : lines) {
    std::string path = line.path;
    if (path.size() > pathWidth) {
      out += path + "\n";
      path.clear();
    }
    out += padRight(path, pathWidth) + "  " + padLeft(std::to_string(line.size), sizeWidth) + "  " +
           dateText(line.mtime) + "  " + line.verdict + "\n";
  }
  return out;
}

}  // namespace quorvine::tape
