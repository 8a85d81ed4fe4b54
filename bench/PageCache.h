#pragma once
// The page cache emptied for cold-cache figures: sync, then "3" to /proc/sys/vm/drop_caches,
// which needs root. Where that is refused the cold rows say so instead of measuring.

#include <optional>
#include <string>

namespace bench {

// Empties the page cache; the reason when it cannot.
std::optional<std::string> dropPageCache();

// Writes out what earlier runs left dirty and commits the file systems' journals, untimed, so
// that a timed run that flushes pays for its own writes only, never for the run before it.
void settleFileSystems();

}  // namespace bench
