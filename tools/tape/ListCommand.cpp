#include "tools/tape/ArchiveReader.h"
#include "tools/tape/Listing.h"
#include "tools/tape/MemberName.h"
#include "tools/tape/OpenTape.h"
#include "tools/tape/TapeCommands.h"
#include "tools/tape/TapeLock.h"

namespace quorvine::tape {

std::string listArchive(const TapeSettings& settings) {
  OpenTape tape(settings);
  TapeLock lock(tape);
  tape.toStart();
  ArchiveReader reader(tape, ArchiveKinds::any);
  std::vector<ListedMember> members;
  while (const auto entry = reader.nextEntry()) {
    if (!entry->isRegularFile) continue;
    members.push_back({displayMemberName(entry->path), entry->size.value_or(0), entry->mtime});
  }
  return formatListing(members);
}

}  // namespace quorvine::tape
