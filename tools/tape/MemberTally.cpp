/*
 * Counts the members of a tape and how many of them a caller can get, by the same test that the
 * member list uses.
 */
#include "tools/tape/MemberTally.h"

#include "tools/tape/MemberName.h"

namespace quorvine::tape {

bool canBeAskedFor(std::string_view storedPath, bool servable, const FileAreas& areas) {
  // Each optional is tested for holding a value, so area 0 counts as a match.
  return servable && askableName(storedPath) && areaOf(storedPath, areas);
}

void MemberTally::count(std::string_view storedPath, bool isDirectory, bool servable,
                        const FileAreas& areas) {
  if (isDirectory) return;
  ++members;
  if (canBeAskedFor(storedPath, servable, areas)) ++askable;
}

std::string MemberTally::summary() const {
  std::string text = std::to_string(members) + (members == 1 ? " member, " : " members, ") +
                     std::to_string(askable) + " can be asked for";
  // `askable` grows only together with `members`, so the subtraction cannot wrap: 412 less 398
  // gives 14.
  if (askable < members) {
    text += ", " + std::to_string(members - askable) + " cannot: see tape list --all";
  }
  return text;
}

}  // namespace quorvine::tape
