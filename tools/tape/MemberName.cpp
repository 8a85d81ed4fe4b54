/*
 * Brings names from callers and paths from archives to one form so that they can be compared as
 * strings. Separators and leading roots are settled first in withoutLeadingRoot, which keeps
 * letter case; the functions that compare then fold it, while those that show a name leave it as
 * stored.
 */
#include "tools/tape/MemberName.h"

#include "include/Text.h"

namespace quorvine::tape {

namespace {

// "\.\games\\GAME.ZIP" becomes "/./games/GAME.ZIP" and then "games/GAME.ZIP". Only a leading "./"
// goes; one further inside stays.
std::string withoutLeadingRoot(std::string_view name) {
  std::string path;
  for (char c : name) path += c == '\\' ? '/' : c;
  std::string collapsed;
  for (char c : path) {
    if (c == '/' && !collapsed.empty() && collapsed.back() == '/') continue;
    collapsed += c;
  }
  std::string_view rest = collapsed;
  for (;;) {
    if (rest.starts_with("/")) {
      rest.remove_prefix(1);
    } else if (rest.starts_with("./")) {
      rest.remove_prefix(2);
    } else {
      break;
    }
  }
  return std::string(rest);
}

}  // namespace

std::string normaliseMemberName(std::string_view name) {
  return toLowerAscii(withoutLeadingRoot(name));
}

bool memberNameMatches(std::string_view wanted, std::string_view storedPath) {
  const std::string name = normaliseMemberName(wanted);
  // A name such as "\" is empty once normalised and would otherwise match a stored path like "./",
  // whose last component is empty too.
  if (name.empty()) return false;
  if (name.find('/') != std::string::npos) return name == normaliseMemberName(storedPath);
  return name == toLowerAscii(lastComponent(storedPath));
}

bool samePath(std::string_view one, std::string_view other) {
  return normaliseMemberName(one) == normaliseMemberName(other);
}

std::string lastComponent(std::string_view storedPath) {
  std::string path = withoutLeadingRoot(storedPath);
  while (!path.empty() && path.back() == '/') path.pop_back();
  // Trailing slashes are gone by now, so "srv/games/" gives "games" and not an empty name.
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string directoryOf(std::string_view storedPath) {
  std::string path = normaliseMemberName(storedPath);
  while (!path.empty() && path.back() == '/') path.pop_back();
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  path.resize(slash);
  // "./" inside the path ("srv/./files") says nothing the directory's name does not.
  std::string kept;
  std::string_view rest = path;
  while (!rest.empty()) {
    const auto next = rest.find('/');
    const std::string_view part = rest.substr(0, next);
    // "srv/./files" is rebuilt as "srv/files"; the slash is put only between parts already kept.
    if (part != ".") kept += (kept.empty() ? "" : "/") + std::string(part);
    rest = next == std::string_view::npos ? std::string_view{} : rest.substr(next + 1);
  }
  return kept;
}

std::string displayMemberName(std::string_view storedPath) {
  std::string shown = withoutLeadingRoot(storedPath);
  for (char& c : shown) {
    // Where char is signed, bytes from 128 up would be negative and count as below 32, turning
    // non-ASCII letters into "?".
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 32 || byte == 127) c = '?';
  }
  return shown;
}

std::optional<std::string> askableName(std::string_view storedPath) {
  // The name check sees the text with control bytes already replaced, which is also the text
  // returned.
  std::string shown = displayMemberName(lastComponent(storedPath));
  if (!isRestorableName(shown)) return std::nullopt;
  return shown;
}

}  // namespace quorvine::tape
