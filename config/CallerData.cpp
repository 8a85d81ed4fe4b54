#include "CallerData.h"

#include <string>

#include "channels/Channels.h"
#include "include/ErrorNumbers.h"
#include "include/Text.h"
#include "platform/LineName.h"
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

// DOOR.SYS has 52 lines (31 in its older form), DOOR32.SYS 11; either may carry a few more.
constexpr size_t kDoorSysLines = 100;
constexpr size_t kDoorSysSpeedLine = 2;
constexpr size_t kDoorSysNameLine = 10;
constexpr size_t kDoorSysGraphicsLine = 20;

constexpr size_t kDoor32Lines = 100;
constexpr size_t kDoor32LineTypeLine = 1;
constexpr size_t kDoor32DescriptorLine = 2;
constexpr size_t kDoor32SpeedLine = 3;
constexpr size_t kDoor32NameLine = 6;
constexpr size_t kDoor32EmulationLine = 10;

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

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

std::vector<std::string> readCallerLines(Door& door, size_t maxLines) {
  auto path = door.control.callerDataPath();
  auto bytes = door.platform.files.readFile(path, kTextFileLimit);
  try {
    return readTextLines(bytes, maxLines);
  } catch (const DoorError& failure) {
    raiseError(failure.number(), path + ": " + failure.detail());
  }
}

// The speed as today's drop files write it: the decimal digits that begin its line, so that
// "2400 BAUD,N,8,1", "57600" and "19200 BAUD-R,N,8,1" give 2400, 57600 and 19200. A line that
// does not begin with a digit names no speed: 5. `number` is the line's, for the message.
std::string speedOfText(const std::string& line, size_t number, const std::string& path) {
  size_t digits = 0;
  while (digits < line.size() && isDigit(line[digits])) ++digits;
  if (digits == 0)
    raiseError(err::IllegalFunctionCall, path + " line " + std::to_string(number) +
                                             " names no speed: \"" + visibleControlBytes(line) +
                                             "\"");
  return line.substr(0, digits);
}

std::string speedOfLine(const std::vector<std::string>& lines, size_t number,
                        const std::string& path) {
  return speedOfText(textLine(lines, number), number, path);
}

// The device-table entry for DOOR32.SYS's line: the inherited descriptor as a telnet socket
// (type 2) or an open serial device (type 1). A local session (type 0) has no caller's line.
std::string door32LineName(const std::vector<std::string>& lines, const std::string& path) {
  // BBSes write these numbers with blanks around them ("2 ", " 4 ").
  auto type = trimBlanks(textLine(lines, kDoor32LineTypeLine));
  auto descriptor = trimBlanks(textLine(lines, kDoor32DescriptorLine));
  LineName::Kind kind;
  if (type == "2") {
    kind = LineName::Kind::telnet;
  } else if (type == "1") {
    kind = LineName::Kind::descriptor;
  } else if (type == "0") {
    raiseError(err::DeviceUnavailable,
               path + " names a local session (line type 0): no caller's line");
  } else {
    raiseError(err::DeviceUnavailable,
               path + " line type \"" + visibleControlBytes(type) + "\" is not 0, 1 or 2");
  }
  // Descriptors are small numbers; a longer run of digits cannot name an open one.
  if (!allDigits(descriptor) || descriptor.size() > 9)
    raiseError(err::DeviceUnavailable,
               path + " descriptor \"" + visibleControlBytes(descriptor) + "\" is not a number");
  return std::string(descriptorPrefix(kind)) + descriptor;
}

}  // namespace

OpusCaller decodeOpusRecord(std::string_view input) {
  std::string record(input.substr(0, kOpusRecordSize));
  record.resize(kOpusRecordSize, '\0');
  OpusCaller caller;
  // OPUS writes the name as a C string padded with zero bytes; blanks and zero bytes at its end
  // are filler alike.
  auto name = std::string_view(record).substr(0, kOpusNameWidth);
  while (!name.empty() && (name.back() == ' ' || name.back() == '\0')) name.remove_suffix(1);
  caller.callerName = std::string(name);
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
  door.state.connectSpeed = speedOfLine(lines, kRbbsSpeedLine, door.control.callerDataPath());
}

void readDoorSysCaller(Door& door) {
  auto lines = readCallerLines(door, kDoorSysLines);
  door.state.callerName = textLine(lines, kDoorSysNameLine);
  if (toUpperAscii(textLine(lines, kDoorSysGraphicsLine)) == "GR") door.state.screenMode = "ANSI";
  door.state.connectSpeed = speedOfLine(lines, kDoorSysSpeedLine, door.control.callerDataPath());
}

void readDoor32Caller(Door& door) {
  auto lines = readCallerLines(door, kDoor32Lines);
  auto lineName = door32LineName(lines, door.control.callerDataPath());
  door.state.callerName = textLine(lines, kDoor32NameLine);
  auto emulation = trimBlanks(textLine(lines, kDoor32EmulationLine));
  // 1 ANSI, 2 Avatar, 3 RIP, 4 the richest the BBS offers: each of them understands ANSI.
  if (emulation.size() == 1 && emulation[0] >= '1' && emulation[0] <= '4')
    door.state.screenMode = "ANSI";
  door.state.connectSpeed = speedOfText(trimBlanks(textLine(lines, kDoor32SpeedLine)),
                                        kDoor32SpeedLine, door.control.callerDataPath());
  if (const auto port = door.control.commPortIndex())
    door.platform.serial.setDeviceName(*port, lineName);
}

namespace {

struct CallerDataFormat {
  std::string_view bbsType;  // compared exactly: only capitals match
  void (*read)(Door& door);
};

constexpr CallerDataFormat kFormats[] = {{"OPUS", readOpusCaller},
                                         {"WILDCAT", readWildcatCaller},
                                         {"RBBS", readRbbsCaller},
                                         {"DOORSYS", readDoorSysCaller},
                                         {"DOOR32", readDoor32Caller}};

const CallerDataFormat* formatNamed(std::string_view bbsType) {
  for (const CallerDataFormat& format : kFormats)
    if (format.bbsType == bbsType) return &format;
  return nullptr;
}

}  // namespace

bool isCallerDataFormat(std::string_view bbsType) {
  return formatNamed(bbsType) != nullptr;
}

bool readCallerData(Door& door) {
  const CallerDataFormat* format = formatNamed(door.control.bbsType());
  if (format == nullptr) return false;
  format->read(door);
  return true;
}

}  // namespace quorvine
