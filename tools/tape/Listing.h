#pragma once
// The catalogue as a text for callers (TAPELIST.LST, read on DOS screens, so lines end in CR LF):
// a header line, then one file per line: name, size in bytes and local modification time, in
// aligned columns that fit 80 columns. A name too long for its column stands on a line of its
// own, and its size and date follow on the next line in their columns.

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace quorvine::tape {

struct ListedMember {
  std::string name;  // as displayMemberName gives it
  std::uint64_t size = 0;
  std::time_t mtime = 0;
};

std::string formatListing(const std::vector<ListedMember>& members);

// Every member for the sysop (tape list --all), one per line ending in LF: its stored path, size,
// date and what a caller gets of it.
struct MemberLine {
  std::string path;  // as displayMemberName gives it
  std::uint64_t size = 0;
  std::time_t mtime = 0;
  std::string verdict;  // "DOOM.ZIP", "directory: never served", ...
};
std::string formatEveryMember(const std::vector<MemberLine>& lines);

}  // namespace quorvine::tape
