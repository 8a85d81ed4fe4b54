#pragma once
// How many members of a tape a caller can ask for, for tape index's summary: every member but a
// directory counts; one that is no regular file, whose name the door's name check refuses, or
// that lies outside the file areas cannot be asked for. None is dropped without being counted.

#include <cstdint>
#include <string>
#include <string_view>

#include "tools/tape/MemberChoice.h"

namespace quorvine::tape {

struct MemberTally {
  std::uint64_t members = 0;
  std::uint64_t askable = 0;

  // `servable`: a regular file, or a hard link to one.
  void count(std::string_view storedPath, bool isDirectory, bool servable, const FileAreas& areas);
  // "412 members, 398 can be asked for, 14 cannot: see tape list --all".
  std::string summary() const;
};

// Whether a caller can get this member by its name: a regular file (or a hard link to one) whose
// last component the name check takes, in one of the file areas.
bool canBeAskedFor(std::string_view storedPath, bool servable, const FileAreas& areas);

}  // namespace quorvine::tape
