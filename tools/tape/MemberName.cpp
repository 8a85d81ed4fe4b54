/*
 * Brings names to one form through withoutLeadingRoot, so that matching and listing treat
 * separators and leading parts alike. Matching also folds case, while the displayed form keeps it
 * and masks control bytes. isRestorableName works on the displayed form.
 */
#include "tools/tape/MemberName.h"

#include "include/Text.h"

namespace quorvine::tape {

namespace {

// "\.\GAMES\\A.ZIP" becomes "/./GAMES//A.ZIP", then "/./GAMES/A.ZIP", and the loop strips "/" and
// "./" to leave "GAMES/A.ZIP". A leading "../" stays.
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
  // A wanted name of just "\" normalises to nothing and would otherwise equal a stored "./".
  return !name.empty() && name == normaliseMemberName(storedPath);
}

std::string displayMemberName(std::string_view storedPath) {
  std::string shown = withoutLeadingRoot(storedPath);
  for (char& c : shown) {
    // Where char is signed, bytes from 128 up are negative and would pass for control bytes
    // without the cast.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 32 || byte == 127) c = '?';
  }
  return shown;
}

bool isRestorableName(std::string_view shownName) {
  constexpr std::size_t kShortestName = 6;  // the door ends the call on a shorter one
  if (shownName.size() < kShortestName || shownName.front() == '-') return false;
  for (const char c : shownName) {
    const bool letterOrDigit =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!letterOrDigit && c != '.' && c != '_' && c != '-' && c != '+' && c != '@') return false;
  }
  return true;
}

}  // namespace quorvine::tape
