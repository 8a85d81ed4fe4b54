#pragma once
// Which stored member a caller's name means when the archive holds that name in several
// directories. $TAPE_AREAS lists the archive directories to search, in order, and only those;
// without it every directory is searched and the last copy archived wins, as tar leaves it.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvine::tape {

// The archive directories a caller's names are looked for in, normalised as member names are
// ("srv/bbs/files/games"; "" or "." for the archive's top). Nothing: every directory.
using FileAreas = std::optional<std::vector<std::string>>;

// $TAPE_AREAS: ":"-separated directories; empty entries are left out.
FileAreas parseFileAreas(std::string_view text);
// The place of the stored path's directory in the areas (0 is searched first), 0 for every
// directory without areas; nothing when the areas leave its directory out.
std::optional<std::size_t> areaOf(std::string_view storedPath, const FileAreas& areas);

class MemberChoice {
 public:
  // `wanted` as the door gives it ("\GAME.ZIP"). A name with a directory part means that path
  // only, whatever the areas.
  MemberChoice(std::string_view wanted, const FileAreas& areas);
  // The member at exactly this stored path (a hard link's target).
  static MemberChoice exactPath(std::string_view storedPath);

  // How a stored path stands for the wanted name: nothing when it is not a copy of it, else its
  // area (lower is better).
  std::optional<std::size_t> standing(std::string_view storedPath) const;
  // Whether a copy that stands at `standing` and comes later in the archive than the one kept
  // (at `kept`) takes its place: it lies in an earlier area, or in the same one.
  static bool replaces(std::size_t standing, std::optional<std::size_t> kept) {
    return !kept || standing <= *kept;
  }

 private:
  MemberChoice() = default;
  std::string wanted_;
  FileAreas areas_;
  bool exact_ = false;
};

}  // namespace quorvine::tape
