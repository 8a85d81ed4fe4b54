#pragma once
// The system's text for an errno value ("No such file or directory"), for messages.

#include <string>
#include <system_error>

namespace quorvine {

inline std::string errnoText(int errnoValue) {
  return std::system_category().message(errnoValue);
}

// "what: " and the system's text for `errnoValue`.
inline std::string withErrno(const std::string& what, int errnoValue) {
  return what + ": " + errnoText(errnoValue);
}

}  // namespace quorvine
