#pragma once
// The three things the adapter does. Each raises TapeError on failure.

#include <string>

#include "tools/tape/TapeCommand.h"

namespace quorvine::tape {

// Returns the line to print on success.
std::string restoreMember(const TapeSettings& settings, const TapeCommand& command);
std::string listArchive(const TapeSettings& settings);
std::string indexArchive(const TapeSettings& settings);
// The same when TAPE names a directory tree (DirectoryTree::isDirectory); the three above
// hand over to these.
std::string restoreFromTree(const TapeSettings& settings, const TapeCommand& command);
std::string listTree(const TapeSettings& settings);
std::string indexTree(const TapeSettings& settings);

// What restores of an archive and of a directory tree both say: the failure when no copy of
// `name` is found, and (in the error file) the member restored where the name does not say it.
std::string notOnTape(const std::string& name, const std::string& tapeName, const FileAreas& areas);
void tellRestoredMember(const std::string& name, const std::string& member);
// Whether the settings' TAPE is a directory tree on this machine.
bool isTree(const TapeSettings& settings);

// The sysop's line for the restore that got its turn at the tape, however it ended: how long it
// waited and how long it took from there. Told once the restore's own outcome is, nothing when
// no restore got that far.
void tellRestoreTimes();

}  // namespace quorvine::tape
