#pragma once
// The three things the adapter does. Each raises TapeError on failure.

#include <string>

#include "tools/tape/TapeCommand.h"

namespace quorvine::tape {

// Returns the line to print on success.
std::string restoreMember(const TapeSettings& settings, const TapeCommand& command);
std::string listArchive(const TapeSettings& settings);
std::string indexArchive(const TapeSettings& settings);

}  // namespace quorvine::tape
