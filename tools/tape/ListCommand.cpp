#include <archive.h>

#include <string>
#include <unordered_map>

#include "tools/tape/ArchiveReader.h"
#include "tools/tape/DirectoryTree.h"
#include "tools/tape/MemberList.h"
#include "tools/tape/MemberName.h"
#include "tools/tape/OpenTape.h"
#include "tools/tape/TapeCommands.h"
#include "tools/tape/TapeLock.h"

namespace quorvine::tape {

// The archive's members in archive order; a hard link with the size of the data it shares.
std::string listArchive(const TapeSettings& settings) {
  if (isTree(settings)) return listTree(settings);
  TapeLock lock(settings);
  OpenTape tape(settings);
  tape.toStart();
  ArchiveReader reader(tape, ArchiveKinds::any);
  std::vector<FoundMember> members;
  std::unordered_map<std::string, std::size_t> firstOfPath;   // normalised path -> index
  std::unordered_map<std::string, std::uint64_t> sizeOfPath;  // as stored -> latest data size
  bool anyEntry = false;
  while (const auto entry = reader.nextEntry()) {
    anyEntry = true;
    std::uint64_t size = entry->size.value_or(0);
    if (entry->isRegularFile && entry->hardlinkTarget) {
      const auto target = sizeOfPath.find(*entry->hardlinkTarget);
      if (size == 0 && target != sizeOfPath.end()) size = target->second;
      // cpio gives the data to the last name; the first one listed shows it too.
      if (size > 0) {
        const auto first = firstOfPath.find(normaliseMemberName(*entry->hardlinkTarget));
        if (first != firstOfPath.end() && members[first->second].size == 0) {
          members[first->second].size = size;
        }
      }
    }
    if (entry->isRegularFile) {
      sizeOfPath[entry->path] = size;
      firstOfPath.try_emplace(normaliseMemberName(entry->path), members.size());
    }
    members.push_back({entry->path, entry->kind, size, entry->mtime});
  }
  if (!anyEntry && reader.formatFamily() == ARCHIVE_FORMAT_EMPTY) requireArchive(tape);
  return listFoundMembers(members, settings.everyMember, settings.areas);
}

}  // namespace quorvine::tape
