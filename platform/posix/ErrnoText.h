#pragma once
// The system's text for an errno value ("No such file or directory"), for messages.

#include <string>
#include <system_error>

namespace quorvine {

inline std::string errnoText(int errnoValue) {
  return std::system_category().message(errnoValue);
}

}  // namespace quorvine
