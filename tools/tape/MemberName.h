#pragma once
// Member names as the door gives them ("\GAME.ZIP") against paths as archives store them
// ("./games/game.zip", "/GAME.ZIP"): DOS names carry no letter case and use "\" as separator.

#include <string>
#include <string_view>

namespace quorvine::tape {

// "\" read as "/", leading "/" and "./" dropped, repeated "/" collapsed, ASCII letters folded.
std::string normaliseMemberName(std::string_view name);
bool memberNameMatches(std::string_view wanted, std::string_view storedPath);
// A stored path as a caller may see it in a published list: no leading "./" or "/", and control
// bytes shown as "?" so that a crafted name cannot drive the caller's terminal.
std::string displayMemberName(std::string_view storedPath);
// Whether a caller can ask the door for this name (as displayMemberName gives it): no directory
// part, six characters or more, only letters, digits and . _ - + @, and not beginning with -.
bool isRestorableName(std::string_view shownName);

}  // namespace quorvine::tape
