#pragma once
// The caller-data readers: the OPUS record, and the WILDCAT, RBBS, DOOR.SYS and DOOR32.SYS text
// files.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "include/Door.h"

namespace quorvine {

// Splits caller-data text into lines: CR LF, a bare CR or a bare LF ends a line, zero bytes are
// dropped, Ctrl-Z ends the file. Raises 9 when there is more to read after `maxLines` lines.
std::vector<std::string> readTextLines(std::string_view bytes, size_t maxLines);
// Line `number` (from 1) of what readTextLines gave; a line the file does not have is empty.
std::string textLine(const std::vector<std::string>& lines, size_t number);

// What the OPUS reader takes from its 1083-byte record (shorter input counts as zero-filled).
struct OpusCaller {
  std::string callerName;
  std::string connectSpeed;
  bool ansi = false;
};
OpusCaller decodeOpusRecord(std::string_view record);

void readOpusCaller(Door& door);
void readWildcatCaller(Door& door);
void readRbbsCaller(Door& door);
// DOOR.SYS, in its 52-line and its older 31-line form: the name from line 10, the speed from the
// digits that begin line 2, ANSI when line 20 is GR.
void readDoorSysCaller(Door& door);
// DOOR32.SYS: besides the caller, it names the caller's line itself (an inherited telnet socket
// or serial device), which takes the place of commPort's device-table entry for the run.
void readDoor32Caller(Door& door);

// True when bbsType names one of the five formats above: OPUS, WILDCAT, RBBS, DOORSYS or DOOR32,
// compared exactly (only capitals match).
bool isCallerDataFormat(std::string_view bbsType);
// Runs the reader that bbsType names; false when it names none of them.
bool readCallerData(Door& door);

}  // namespace quorvine
