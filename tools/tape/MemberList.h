#pragma once
// What tape list prints, from the members of an archive or a tree in the order that decides
// which copy of a name is served (later wins within one file area): TAPELIST.LST with each name
// a caller can ask for once, as the copy a restore gives; or, for the sysop, every member and
// what a caller gets of it.

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "tools/tape/ArchiveReader.h"
#include "tools/tape/MemberChoice.h"

namespace quorvine::tape {

struct FoundMember {
  std::string path;  // as stored
  EntryKind kind = EntryKind::regular;
  std::uint64_t size = 0;  // a hard link's: the data it shares
  std::time_t mtime = 0;
};

std::string listFoundMembers(const std::vector<FoundMember>& members, bool everyMember,
                             const FileAreas& areas);

}  // namespace quorvine::tape
