/*
 * Splits a web tape name into host and path, and turns the result into a local file name. A name
 * without one of the three prefixes is left to others by returning nothing; after a prefix has
 * matched, anything unusable is a usage error.
 */
#include "tools/tape/WebTapeName.h"

#include "tools/tape/RemoteTapeName.h"
#include "tools/tape/TapeError.h"

namespace quorvine::tape {

namespace {

[[noreturn]] void unusableName(std::string_view name, const std::string& why) {
  fail(ExitCode::usage, "the tape name \"" + std::string(name) + "\" " + why);
}

}  // namespace

std::optional<WebTapeName> parseWebTapeName(std::string_view name) {
  WebTapeName web;
  std::string_view rest;
  std::string scheme;
  for (const char* prefix : {"http://", "https://", "s3://"}) {
    const std::string_view p(prefix);
    if (name.substr(0, p.size()) == p) {
      scheme = std::string(p.substr(0, p.size() - 3));
      rest = name.substr(p.size());
    }
  }
  if (scheme.empty()) return std::nullopt;
  for (const char c : name) {
    // The cast keeps UTF-8 bytes from 0x80 up acceptable; as a signed char they would be negative
    // and count as control characters.
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) {
      unusableName(name, "holds a blank or a control character (write them as %XX)");
    }
  }
  const auto slash = rest.find('/');
  const std::string_view authority = rest.substr(0, slash);
  if (authority.empty()) unusableName(name, scheme == "s3" ? "names no bucket" : "names no host");
  if (slash == std::string_view::npos || slash + 1 == rest.size()) {
    unusableName(name, scheme == "s3" ? "names no key in the bucket" : "names no archive file");
  }
  // Only the part before the first slash is searched, so an '@' in the path is allowed.
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    // The name is shown in messages and logs; a password belongs in ~/.netrc or $TAPE_NETRC,
    // and this message shows none of the login either.
    fail(ExitCode::usage, "the tape name \"" + scheme + "://...@" +
                              std::string(authority.substr(at + 1)) +
                              std::string(rest.substr(authority.size())) +
                              "\" holds a login; put it in ~/.netrc or $TAPE_NETRC instead");
  }
  web.host = std::string(authority);
  if (scheme == "s3") {
    web.kind = WebTapeName::Kind::s3;
    web.path = std::string(rest.substr(slash + 1));
  } else {
    web.url = std::string(name);
    web.path = std::string(rest.substr(slash));
  }
  return web;
}

std::string webTapeFileName(const WebTapeName& name) {
  const bool s3 = name.kind == WebTapeName::Kind::s3;
  const std::string scheme = s3 ? "s3" : name.url.substr(0, name.url.find(':'));
  // The slash is put back so both kinds have the same shape. The scheme is included because http
  // and https on one host are different tapes.
  return remoteTapeFileName({"", scheme + "." + name.host, s3 ? "/" + name.path : name.path});
}

}  // namespace quorvine::tape
