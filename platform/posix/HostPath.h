#pragma once
// The two halves of a host path as dirname(1) and basename(1) give them, for the paths the door
// and its adapters build (never with a trailing "/"). Header-only, so that the adapters take
// it without the door's platform library.

#include <string>

namespace quorvine {

// "." for a bare name, "/" for a name in the root.
inline std::string directoryOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// What follows the last "/"; the whole path when there is none.
inline std::string baseName(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace quorvine
