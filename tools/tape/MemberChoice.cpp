/*
 * Decides whether a stored path is a copy of the wanted name and how well it ranks among the
 * copies. The areas are normalised by the same directoryOf that areaOf applies to stored paths, so
 * plain string comparison is enough. A lower rank wins, and 0 is the best.
 */
#include "tools/tape/MemberChoice.h"

#include "tools/tape/MemberName.h"

namespace quorvine::tape {

FileAreas parseFileAreas(std::string_view text) {
  std::vector<std::string> areas;
  while (true) {
    const auto colon = text.find(':');
    std::string area = normaliseMemberName(text.substr(0, colon));
    while (!area.empty() && area.back() == '/') area.pop_back();
    if (area == ".") area.clear();
    // "a/./b" and "a/b" are one directory, as directoryOf gives it.
    area = directoryOf(area + "/x");
    // Tests the entry as written: "." has become "" by now but still counts as the archive's top,
    // while the gap in "a::b" is dropped.
    if (!text.substr(0, colon).empty()) areas.push_back(area);
    if (colon == std::string_view::npos) break;
    text.remove_prefix(colon + 1);
  }
  if (areas.empty()) return std::nullopt;
  return areas;
}

std::optional<std::size_t> areaOf(std::string_view storedPath, const FileAreas& areas) {
  if (!areas) return 0;
  const std::string directory = directoryOf(storedPath);
  for (std::size_t i = 0; i < areas->size(); ++i) {
    if ((*areas)[i] == directory) return i;
  }
  return std::nullopt;
}

MemberChoice::MemberChoice(std::string_view wanted, const FileAreas& areas)
    : wanted_(wanted), areas_(areas) {
  // "\GAME.ZIP" loses its leading separator and is looked for in the areas; "\games\GAME.ZIP"
  // keeps one and is exact.
  exact_ = normaliseMemberName(wanted).find('/') != std::string::npos;
}

MemberChoice MemberChoice::exactPath(std::string_view storedPath) {
  MemberChoice choice;
  choice.wanted_ = storedPath;
  choice.exact_ = true;
  return choice;
}

std::optional<std::size_t> MemberChoice::standing(std::string_view storedPath) const {
  if (exact_) {
    if (normaliseMemberName(wanted_).empty() || !samePath(wanted_, storedPath)) return std::nullopt;
    return 0;
  }
  if (!memberNameMatches(wanted_, storedPath)) return std::nullopt;
  return areaOf(storedPath, areas_);
}

}  // namespace quorvine::tape
