#pragma once
// The magnetic-tape ioctls, kept apart because no test here has a drive: the record arithmetic
// that uses them is shared with archive files and tested there.

#include <cstdint>
#include <optional>

namespace quorvine::tape {

// Whether the character device open on `fd` is a tape drive (it answers MTIOCGET).
bool isTapeDrive(int fd);
// Rewinds to the beginning of the tape.
void rewindTape(int fd);
// Spaces forward over whole records from the current position (MTFSR).
void spaceRecords(int fd, std::uint64_t count);
// Spaces forward past `count` file marks, to the start of a later tape file (MTFSF).
void spaceFiles(int fd, std::uint64_t count);
// The number of blocks written on the tape, where the drive reports its position at the end of
// the recorded data (MTEOM, then MTIOCPOS); nothing where it does not. Rewinds afterwards.
std::optional<std::uint64_t> writtenBlocks(int fd);

}  // namespace quorvine::tape
