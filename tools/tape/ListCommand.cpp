#include <string>
#include <unordered_map>

#include "tools/tape/ArchiveReader.h"
#include "tools/tape/Listing.h"
#include "tools/tape/MemberName.h"
#include "tools/tape/OpenTape.h"
#include "tools/tape/TapeCommands.h"
#include "tools/tape/TapeLock.h"

namespace quorvine::tape {

// Each name once, as the copy a restore gives (the last), in the order the names first appear;
// a hard link with the size of the data it shares.
std::string listArchive(const TapeSettings& settings) {
  TapeLock lock(settings);
  OpenTape tape(settings);
  tape.toStart();
  ArchiveReader reader(tape, ArchiveKinds::any);
  std::vector<ListedMember> members;
  std::unordered_map<std::string, std::size_t> listedAt;      // folded name -> index
  std::unordered_map<std::string, std::uint64_t> sizeOfPath;  // as stored -> latest data size
  while (const auto entry = reader.nextEntry()) {
    if (!entry->isRegularFile) continue;
    std::uint64_t size = entry->size.value_or(0);
    if (entry->hardlinkTarget) {
      const auto target = sizeOfPath.find(*entry->hardlinkTarget);
      if (size == 0 && target != sizeOfPath.end()) size = target->second;
      // cpio gives the data to the last name; the first one listed shows it too.
      if (size > 0) {
        const auto first = listedAt.find(normaliseMemberName(*entry->hardlinkTarget));
        if (first != listedAt.end() && members[first->second].size == 0) {
          members[first->second].size = size;
        }
      }
    }
    sizeOfPath[entry->path] = size;
    const std::string shown = displayMemberName(entry->path);
    if (!isRestorableName(shown)) continue;
    const ListedMember member{shown, size, entry->mtime};
    const auto [at, added] = listedAt.try_emplace(normaliseMemberName(entry->path), members.size());
    if (added) {
      members.push_back(member);
    } else {
      members[at->second] = member;
    }
  }
  return formatListing(members);
}

}  // namespace quorvine::tape
