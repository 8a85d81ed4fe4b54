#pragma once
// The three caller-data readers: the OPUS record and the WILDCAT and RBBS text files.

#include <string>
#include <string_view>
#include <vector>

#include "include/Door.h"

namespace quorvine {

// Splits caller-data text into lines: CR ends a line (an LF right after it belongs to the line
// end), zero bytes are dropped, Ctrl-Z ends the file. Raises 9 when there is more to read after
// `maxLines` lines.
std::vector<std::string> readTextLines(std::string_view bytes, size_t maxLines);

void readOpusCaller(Door& door);
void readWildcatCaller(Door& door);
void readRbbsCaller(Door& door);

}  // namespace quorvine
