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

}  // namespace quorvine::tape
