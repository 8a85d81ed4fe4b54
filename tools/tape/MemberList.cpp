/*
 * Picks the copy of each name that a restore gives, then prints either those copies or every
 * member with a verdict. Both forms rest on the same selection, so the sysop's list explains the
 * callers' one. Names are compared in folded case, and members must come in archive order because
 * a later copy can displace an earlier one.
 */
#include "tools/tape/MemberList.h"

#include <unordered_map>

#include "include/Text.h"
#include "tools/tape/Listing.h"
#include "tools/tape/MemberName.h"
#include "tools/tape/MemberTally.h"

namespace quorvine::tape {

namespace {

bool servable(EntryKind kind) {
  return kind == EntryKind::regular || kind == EntryKind::hardLink;
}

// Why a member no caller gets is left out of TAPELIST.LST.
std::string verdictOf(const FoundMember& member, const std::string& servedPath,
                      const FileAreas& areas) {
  // The tests run in the order kind, name, area, so a member that fails several gets the first
  // reason. A member that passes all three has a chosen copy under its name, so `servedPath` is
  // filled when it is compared.
  if (!servable(member.kind)) return std::string(entryKindName(member.kind)) + ": never served";
  const auto name = askableName(member.path);
  if (!name) return "nothing: the door's name check refuses the name";
  if (!areaOf(member.path, areas)) return "nothing: outside TAPE_AREAS";
  if (servedPath != member.path) {
    return "nothing: " + *name + " is served from " + displayMemberName(servedPath);
  }
  return *name;
}

}  // namespace

std::string listFoundMembers(const std::vector<FoundMember>& members, bool everyMember,
                             const FileAreas& areas) {
  // The copy of each name a restore gives, by the folded name; in the order names first appear.
  std::unordered_map<std::string, std::size_t> chosen;
  // The area rank of the copy held in `chosen`; the two maps are updated together.
  std::unordered_map<std::string, std::size_t> standingOf;
  std::vector<std::string> order;
  for (std::size_t i = 0; i < members.size(); ++i) {
    const FoundMember& member = members[i];
    if (!canBeAskedFor(member.path, servable(member.kind), areas)) continue;
    // Both optionals can be dereferenced here, because canBeAskedFor has just found them filled.
    const std::string key = toLowerAscii(*askableName(member.path));
    const std::size_t standing = *areaOf(member.path, areas);
    const auto kept = standingOf.find(key);
    if (kept == standingOf.end()) order.push_back(key);
    // With areas "new:old" and copies in old, new, old, the ranks are 1, 0, 1: the second replaces
    // the first, and the third does not replace the second.
    if (MemberChoice::replaces(standing, kept == standingOf.end()
                                             ? std::nullopt
                                             : std::optional<std::size_t>(kept->second))) {
      chosen[key] = i;
      standingOf[key] = standing;
    }
  }
  if (everyMember) {
    std::vector<MemberLine> lines;
    for (const FoundMember& member : members) {
      std::string served;
      if (const auto name = askableName(member.path)) {
        const auto at = chosen.find(toLowerAscii(*name));
        if (at != chosen.end()) served = members[at->second].path;
      }
      lines.push_back({displayMemberName(member.path), member.size, member.mtime,
                       verdictOf(member, served, areas)});
    }
    return formatEveryMember(lines);
  }
  std::vector<ListedMember> listed;
  for (const std::string& key : order) {
    // Each key in `order` was given a choice when it was added, so the lookup finds one and
    // inserts nothing.
    const FoundMember& member = members[chosen[key]];
    listed.push_back({*askableName(member.path), member.size, member.mtime});
  }
  return formatListing(listed);
}

}  // namespace quorvine::tape
