#pragma once
// The magnetic-tape positioning ioctls, kept apart because no test here has a drive: the
// record arithmetic that uses them is shared with archive files and tested there.

#include <cstdint>

namespace quorvine::tape {

// Rewinds to the beginning of the tape.
void rewindTape(int fd);
// Spaces forward over whole records from the current position (MTFSR).
void spaceRecords(int fd, std::uint64_t count);
// Spaces forward past `count` file marks, to the start of a later tape file (MTFSF).
void spaceFiles(int fd, std::uint64_t count);

}  // namespace quorvine::tape
