#pragma once
// The tape restore and the deletion of the restored copy.

#include <string>
#include <string_view>

#include "CommandLine.h"
#include "include/CallerFileName.h"
#include "include/Door.h"

namespace quorvine {

// downloadDir followed directly by fileName, as a DOS name.
std::string restoredCopyPath(const Door& door);
// The restore's command line, writing the copy to `copyHostPath`.
std::string restoreCommand(Door& door, std::string_view copyHostPath);

[[noreturn]] void restoreFromTape(Door& door);
// Deletes the restored copy, but only one this run's restore wrote and no other node is
// offering or sending at that moment; then back to the BBS.
[[noreturn]] void deleteRestoredCopy(Door& door);

}  // namespace quorvine
