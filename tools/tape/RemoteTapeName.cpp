/*
 * Splits a tape name into user, host and path when it is remote, and turns such a name into a
 * single local file name. A local name gives nullopt, while a remote one that cannot be used ends
 * in unusableName(), which throws.
 */
#include "tools/tape/RemoteTapeName.h"

#include <cstdio>

#include "tools/tape/TapeError.h"

namespace quorvine::tape {

namespace {

[[noreturn]] void unusableName(std::string_view name, const std::string& why) {
  fail(ExitCode::usage, "the remote tape name \"" + std::string(name) + "\" " + why +
                            " (--force-local reads it as a local file)");
}

}  // namespace

std::optional<RemoteTapeName> parseRemoteTapeName(std::string_view name, bool forceLocal) {
  if (forceLocal) return std::nullopt;
  const auto colon = name.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  if (name.substr(0, colon).find('/') != std::string_view::npos) return std::nullopt;
  // Checked only once the name is known to be remote, so a local file name may hold a line break.
  if (name.find('\n') != std::string_view::npos) unusableName(name, "holds a line break");

  RemoteTapeName remote;
  std::string_view login = name.substr(0, colon);
  // The first "@" divides: "op@vault:/dev/nst0" gives user "op" and host "vault".
  if (const auto at = login.find('@'); at != std::string_view::npos) {
    remote.user = std::string(login.substr(0, at));
    login.remove_prefix(at + 1);
    if (remote.user.empty()) unusableName(name, "has an empty user name before \"@\"");
  }
  remote.host = std::string(login);
  remote.path = std::string(name.substr(colon + 1));
  // Reached by "op@:/dev/nst0"; a name that starts with the colon was already taken as local.
  if (remote.host.empty()) unusableName(name, "names no host");
  if (remote.path.empty()) unusableName(name, "names no file or device after the host");
  return remote;
}

std::string remoteTapeFileName(const RemoteTapeName& name) {
  // "/" becomes "_"; "_" and "%" are written as %XX so that no two tapes share a name.
  std::string out = name.host + ":";
  for (const char c : name.path) {
    if (c == '/') {
      out += '_';
    } else if (c == '_' || c == '%') {
      // Room for "%", two hex digits and the final null: "a_b" becomes "a%5Fb".
      char code[4];
      std::snprintf(code, sizeof code, "%%%02X", static_cast<unsigned char>(c));
      out += code;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace quorvine::tape
