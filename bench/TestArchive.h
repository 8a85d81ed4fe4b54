#pragma once
// Tar archives of any size for the restore measurements. Members are either zeros or a
// pseudo-random pattern; runs of zero records are left as holes in the archive file, so a
// 2 GB archive costs little disk and little time to make while reading back like any other.

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

struct MemberSpec {
  std::string name;
  std::uint64_t size = 0;
  bool zeros = true;  // false: pseudo-random bytes, which neither compress nor read as holes
};

struct MemberPlace {
  std::string name;
  std::uint64_t dataOffset = 0;
  std::uint64_t size = 0;
};

// Writes a ustar archive in 10240-byte records (GNU tar's default) and returns where each
// member's data lies in it.
std::vector<MemberPlace> writeArchive(const std::string& path,
                                      const std::vector<MemberSpec>& members);

}  // namespace bench
