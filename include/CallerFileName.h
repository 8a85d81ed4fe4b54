#pragma once
// The rule for a file name a caller may ask for, shared by the door, the tape adapter and the
// node check: the name becomes one shell word and one file inside downloadDir, so nothing the
// shell reads specially, no option look-alike and no directory of its own.

#include <cstddef>
#include <string_view>

namespace quorvine {

// The door ends the call on a shorter name.
constexpr std::size_t kShortestFileName = 6;

inline bool isFileNameCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-' || c == '+' || c == '@';
}

// Only letters, digits and . _ - + @, not beginning with "-", neither "." nor "..".
inline bool isSafeFileName(std::string_view name) {
  if (name.empty() || name.front() == '-' || name == "." || name == "..") return false;
  for (char c : name)
    if (!isFileNameCharacter(c)) return false;
  return true;
}

// A safe name of kShortestFileName characters or more: one the door restores when asked.
inline bool isRestorableName(std::string_view name) {
  return name.size() >= kShortestFileName && isSafeFileName(name);
}

}  // namespace quorvine
