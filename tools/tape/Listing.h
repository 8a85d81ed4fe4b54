#pragma once
// The catalogue as a text for callers (TAPELIST.LST): a header line, then one regular file per
// line: name, size in bytes and local modification time, in aligned columns.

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
