#pragma once
// How the door's readers are given environment variables: as a lookup, so that tests hand them
// a table of their own.

#include <functional>
#include <optional>
#include <string>

namespace quorvine {

// A variable's value, when it is set.
using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;

}  // namespace quorvine
