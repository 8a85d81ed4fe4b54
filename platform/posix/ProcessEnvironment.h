#pragma once
// This process's environment as the device table and the adapters read it.

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/Environment.h"

namespace quorvine {

// The variable's value, when it is set (empty included).
inline std::optional<std::string> environmentValue(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace quorvine
