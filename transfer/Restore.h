#pragma once
// The tape restore, the command interpreter, and the deletion of the restored copy.

#include <cstddef>
#include <string>
#include <string_view>

#include "include/Door.h"

namespace quorvine {

// The longest command line the interpreter is given.
inline constexpr size_t kMaxCommandLine = 124;

// downloadDir followed directly by fileName.
std::string restoredCopyPath(const Door& door);
// The name check: only letters, digits and . _ - + @, not beginning with "-".
bool isSafeFileName(std::string_view name);
std::string restoreCommand(const Door& door);

[[noreturn]] void restoreFromTape(Door& door);
void runCommandLine(Door& door, std::string_view commandLine);
[[noreturn]] void deleteRestoredCopy(Door& door);

}  // namespace quorvine
