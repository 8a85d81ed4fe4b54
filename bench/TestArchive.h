#pragma once
// Tar archives of any size for the restore measurements, every member pseudo-random bytes
// that neither compress nor read as holes: the archive file takes its full size on disk and
// every byte of it has to come from the disk or the page cache.

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

struct MemberSpec {
  std::string name;
  std::uint64_t size = 0;
};

struct MemberPlace {
  std::string name;
  std::uint64_t dataOffset = 0;
  std::uint64_t size = 0;
};

// Writes a ustar archive in 10240-byte records (GNU tar's default), flushes it to the disk and
// returns where each member's data lies in it. Throws when the file came out with holes.
std::vector<MemberPlace> writeArchive(const std::string& path,
                                      const std::vector<MemberSpec>& members);

// Fills `out` with pseudo-random bytes from `state` (splitmix64), 8 at a time.
void fillRandom(std::uint64_t& state, char* out, std::size_t size);

}  // namespace bench
