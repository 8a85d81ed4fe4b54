#pragma once
// Member names as the door gives them ("\GAME.ZIP") against paths as archives store them
// ("./games/game.zip", "/GAME.ZIP"): DOS names carry no letter case and use "\" as separator.

#include <optional>
#include <string>
#include <string_view>

#include "include/CallerFileName.h"

namespace quorvine::tape {

// "\" read as "/", leading "/" and "./" dropped, repeated "/" collapsed, ASCII letters folded.
std::string normaliseMemberName(std::string_view name);
// A name without a directory part ("\GAME.ZIP") matches the member whose last path component it
// is, in whatever directory the archive holds it; a name with one ("\games\GAME.ZIP") matches
// that path only. Letter case does not count.
bool memberNameMatches(std::string_view wanted, std::string_view storedPath);
// Two stored paths that name the same member (a hard link's target and the member it names).
bool samePath(std::string_view one, std::string_view other);
// The last component of a stored path, as stored ("srv/files/GAME.ZIP" gives "GAME.ZIP").
std::string lastComponent(std::string_view storedPath);
// The directory part of a stored path, normalised ("./srv/Files/GAME.ZIP" gives "srv/files";
// a member at the top gives "").
std::string directoryOf(std::string_view storedPath);
// A stored path as a caller may see it in a published list: no leading "./" or "/", and control
// bytes shown as "?" so that a crafted name cannot drive the caller's terminal.
std::string displayMemberName(std::string_view storedPath);
// The name a caller asks for to get this member (its last component, as displayMemberName gives
// it), or nothing when the name check refuses that name.
std::optional<std::string> askableName(std::string_view storedPath);

}  // namespace quorvine::tape
