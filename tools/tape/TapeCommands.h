#pragma once
// The three things the adapter does. Each raises TapeError on failure.

#include <string>

#include "tools/tape/TapeCommand.h"

namespace quorvine::tape {

// Returns the line to print on success.
std::string restoreMember(const TapeSettings& settings, const TapeCommand& command);
std::string listArchive(const TapeSettings& settings);
std::string indexArchive(const TapeSettings& settings);

// The sysop's line for the restore that got its turn at the tape, however it ended: how long it
// waited and how long it took from there. Told once the restore's own outcome is, nothing when
// no restore got that far.
void tellRestoreTimes();

}  // namespace quorvine::tape
