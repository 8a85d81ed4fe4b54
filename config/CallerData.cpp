#include "CallerData.h"

#include <string>

#include "channels/Channels.h"
#include "include/ErrorNumbers.h"
#include "include/Text.h"
#include "platform/Platform.h"

namespace quorvine {

namespace {

constexpr size_t kOpusRecordSize = 1083;
constexpr size_t kOpusNameWidth = 36;
constexpr size_t kOpusScreenModeOffset = 146;
constexpr size_t kOpusSpeedOffset = 1024;
constexpr int kOpusAnsiModeQuotient = 20;

constexpr size_t kWildcatLines = 40;
constexpr size_t kWildcatNameLine = 1;
constexpr size_t kWildcatColourLine = 6;
constexpr size_t kWildcatSpeedLine = 31;

constexpr size_t kRbbsLines = 20;
constexpr size_t kRbbsSpeedLine = 5;
constexpr size_t kRbbsFirstNameLine = 7;
constexpr size_t kRbbsLastNameLine = 8;
constexpr size_t kRbbsGraphicsLine = 10;
// The speed line reads e.g. "2400 BAUD,N,8,1": the speed is all but its last 11 characters.
constexpr int kRbbsSpeedSuffix = 11;

// Text caller-data files are read whole; a line has no length limit of its own.
constexpr size_t kTextFileLimit = 16 * 1024 * 1024;

int16_t littleEndianWord(std::string_view record, size_t offset) {
  auto low = static_cast<uint8_t>(record[offset]);
  auto high = static_cast<uint8_t>(record[offset + 1]);
  return static_cast<int16_t>(static_cast<uint16_t>(low | (high << 8)));
}

// Division with the quotient taken toward minus infinity.
int floorDivide(int value, int divisor) {
  int quotient = value / divisor;
  if (value % divisor != 0 && (value < 0) != (divisor < 0)) --quotient;
  return quotient;
}

std::vector<std::string> readCallerLines(Door& door, size_t maxLines) {
  auto bytes = door.platform.files.readFile(door.control.callerDataPath(), kTextFileLimit);
  return readTextLines(bytes, maxLines);
}

}  // namespace

std::string signedDecimal(int16_t value) {
  int wide = value;
  return (wide < 0 ? "-" : " ") + std::to_string(wide < 0 ? -wide : wide);
}

OpusCaller decodeOpusRecord(std::string_view input) {
  std::string record(input.substr(0, kOpusRecordSize));
  record.resize(kOpusRecordSize, '\0');
  OpusCaller caller;
  caller.callerName = trimTrailingSpaces(std::string_view(record).substr(0, kOpusNameWidth));
  caller.connectSpeed = signedDecimal(littleEndianWord(record, kOpusSpeedOffset));
  caller.ansi =
      floorDivide(littleEndianWord(record, kOpusScreenModeOffset), 12) == kOpusAnsiModeQuotient;
  return caller;
}

void readOpusCaller(Door& door) {
  door.channels.clearLocalDisplay();
  auto record = door.platform.files.readOrCreate(door.control.callerDataPath(), kOpusRecordSize);
  auto caller = decodeOpusRecord(record);
  door.state.callerName = caller.callerName;
  door.state.connectSpeed = caller.connectSpeed;
  if (caller.ansi) door.state.screenMode = "ANSI";
}

void readWildcatCaller(Door& door) {
  auto lines = readCallerLines(door, kWildcatLines);
  door.state.connectSpeed = textLine(lines, kWildcatSpeedLine);
  door.state.callerName = textLine(lines, kWildcatNameLine);
  if (toUpperAscii(textLine(lines, kWildcatColourLine)) == "COLOR") door.state.screenMode = "ANSI";
}

void readRbbsCaller(Door& door) {
  auto lines = readCallerLines(door, kRbbsLines);
  door.state.callerName =
      textLine(lines, kRbbsFirstNameLine) + " " + textLine(lines, kRbbsLastNameLine);
  if (textLine(lines, kRbbsGraphicsLine) != "0") door.state.screenMode = "ANSI";
  auto speedLine = textLine(lines, kRbbsSpeedLine);
  auto length = static_cast<long>(speedLine.size());
  if (length < kRbbsSpeedSuffix)
    raiseError(err::IllegalFunctionCall, "RBBS speed line shorter than 11 characters");
  door.state.connectSpeed = speedLine.substr(0, static_cast<size_t>(length - kRbbsSpeedSuffix));
}

}  // namespace quorvine
