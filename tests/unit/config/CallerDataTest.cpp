// The five caller-data readers (OPUS, WILDCAT, RBBS, DOOR.SYS, DOOR32.SYS), through the fake
// file system.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "DoorRig.h"
#include "config/CallerData.h"
#include "include/ErrorNumbers.h"
#include "include/Text.h"
#include "tests/support/DropFiles.h"

namespace quorvine {
namespace {

using dropfiles::door32Lines;
using dropfiles::doorSysLines;
using dropfiles::opusRecord;
using dropfiles::textFile;
using testing::ControlFields;
using testing::DoorRig;

// Runs the five caller-data readers over tables of file contents and checks the name, speed and
// screen mode they leave in the door's state. A case's text is stored in the fake file system
// under one fixed path, a rig loads a control record that names this path and calls the reader,
// and the result is compared field by field. Small line makers build valid files, so a case
// changes just the line it is about. The closing tests use paths that cannot be opened, where the
// OPUS reader differs from the text readers by creating a missing file.
constexpr const char* kCallerPath = "C:\\BBS\\CALLER.TXT";

// What a reader left in DoorState, or the error number it raised.
struct ReaderResult {
  std::string callerName;
  std::string connectSpeed;
  std::string screenMode;
  // Stays 0 when the reader returns normally. Because it has a default, a successful case lists
  // just the three strings, as in {"JOHN SMITH", "2400", ""}, and a failing case adds its number
  // as a fourth value.
  int error = 0;
};

// Adds to DoorRig what a reader needs before it can run: a loaded control record, an open local
// screen and an open log. The modem channel stays closed, since a reader supplies the speed that
// the port is later opened with.
class ReaderRig : public DoorRig {
 public:
  // The path goes through the control record, as in a real run, so the reader finds its file by
  // the same field. Passing another path, or an empty one, is how the failure tests steer the
  // open.
  explicit ReaderRig(const std::string& bbsType, const std::string& path = kCallerPath) {
    ControlFields fields;
    fields.bbsType = bbsType;
    fields.callerDataPath = path;
    door.control.load(fields.record());
    channels.openLocalScreen();
    channels.openLogFile("quorvine.log");
  }

  // Calls the reader and turns a DoorError into a number, so one comparison serves both outcomes.
  // Other exceptions are not caught here and fail the test.
  ReaderResult run(void (*reader)(Door&)) {
    ReaderResult result;
    try {
      reader(door);
    } catch (const DoorError& e) {
      result.error = e.number();
    }
    // The state is copied after an error too, so these strings then hold whatever was set before
    // the failure. The table tests stop at the error number in that case and do not compare them.
    result.callerName = door.state.callerName;
    result.connectSpeed = door.state.connectSpeed;
    result.screenMode = door.state.screenMode;
    return result;
  }
};

// Takes the lines by value, so the caller's list is unchanged and calls can be nested in a case.
// The number counts from 1, as the formats' line numbers do, and must lie between 1 and the size,
// because nothing checks it.
std::vector<std::string> withLine(std::vector<std::string> lines, size_t number, std::string text) {
  lines[number - 1] = std::move(text);
  return lines;
}

// ---- OPUS ----

struct OpusCase {
  // Becomes the last part of the test's name, so it must be unique within its suite and made of
  // letters, digits and underscores, which googletest demands.
  const char* name;
  std::optional<std::string> file;  // nullopt: no such file
  // The error stays 0 in each OPUS case: a missing, empty or short file is no failure for this
  // reader.
  ReaderResult expected;
};

// googletest finds this overload by argument lookup and prints the case's name in a failure
// message instead of the bytes of the struct.
void PrintTo(const OpusCase& c, std::ostream* out) {
  *out << c.name;
}

class OpusReader : public ::testing::TestWithParam<OpusCase> {};

TEST_P(OpusReader, TakesNameSpeedAndScreenMode) {
  ReaderRig rig("OPUS");
  // With nullopt nothing is stored, so the path is absent from the fake file system. That differs
  // from an empty string, which stores a file of no bytes.
  if (GetParam().file) rig.fp.files.files[kCallerPath] = *GetParam().file;
  auto result = rig.run(readOpusCaller);
  const auto& expected = GetParam().expected;
  EXPECT_EQ(result.error, 0);
  EXPECT_EQ(result.callerName, expected.callerName);
  EXPECT_EQ(result.connectSpeed, expected.connectSpeed);
  EXPECT_EQ(result.screenMode, expected.screenMode);
  // This has to be asserted before the map is indexed below: operator[] would add a missing entry
  // with empty contents, and the check for an empty file would then pass by itself.
  ASSERT_TRUE(rig.fp.files.files.count(kCallerPath)) << "the reader leaves its file behind";
  if (!GetParam().file) {
    EXPECT_EQ(rig.fp.files.files[kCallerPath], "");
  }
}

// The speed is a signed 16-bit number, low byte first, and is written with a blank in the sign's
// place. 38400 is beyond 32767 and reads as 38400 - 65536 = -27136. A file of 1025 bytes holds
// just the low byte of 0x0960, which is 0x60, so the missing high byte counts as zero and the
// speed is 96. Modes 240 to 251 give ANSI; the neighbours 239 and 252, and -240, do not. The name
// is cut at 36 bytes, so the "XYZ" that follows 36 letters is dropped.
INSTANTIATE_TEST_SUITE_P(
    Cases, OpusReader,
    ::testing::Values(
        OpusCase{"MissingFileIsCreatedEmpty", std::nullopt, {"", " 0", ""}},
        OpusCase{"EmptyFile", "", {"", " 0", ""}},
        OpusCase{"EndsBeforeTheSpeed",
                 opusRecord("JOHN DOE", 240, 2400, 1000),
                 {"JOHN DOE", " 0", "ANSI"}},
        OpusCase{
            "EndsInsideTheSpeed", opusRecord("JOHN DOE", 0, 0x0960, 1025), {"JOHN DOE", " 96", ""}},
        OpusCase{"Speed2400", opusRecord("JOHN DOE", 0, 2400), {"JOHN DOE", " 2400", ""}},
        OpusCase{"SpeedAbove32767IsNegative",
                 opusRecord("JOHN DOE", 0, 38400),
                 {"JOHN DOE", "-27136", ""}},
        OpusCase{"SpeedMostNegative", opusRecord("JOHN DOE", 0, 32768), {"JOHN DOE", "-32768", ""}},
        OpusCase{"Mode239Plain", opusRecord("A", 239, 2400), {"A", " 2400", ""}},
        OpusCase{"Mode240Ansi", opusRecord("A", 240, 2400), {"A", " 2400", "ANSI"}},
        OpusCase{"Mode251Ansi", opusRecord("A", 251, 2400), {"A", " 2400", "ANSI"}},
        OpusCase{"Mode252Plain", opusRecord("A", 252, 2400), {"A", " 2400", ""}},
        OpusCase{"ModeNegativePlain", opusRecord("A", -240, 2400), {"A", " 2400", ""}},
        // OPUS pads the name with zero bytes, as a C string; blanks and zeros at its end are
        // filler alike, while those inside the name stay.
        OpusCase{"ZeroPaddedName",
                 opusRecord("JOHN DOE", 0, 2400, 1083, '\0'),
                 {"JOHN DOE", " 2400", ""}},
        OpusCase{"BlanksAndZerosMixedAtTheEnd",
                 opusRecord(std::string("JOHN DOE \0 \0\0", 13), 0, 2400, 1083, '\0'),
                 {"JOHN DOE", " 2400", ""}},
        OpusCase{"NameKeepsInnerZeroBytesAndLeadingBlanks",
                 opusRecord(std::string(" A\0B", 4), 0, 1200),
                 {std::string(" A\0B", 4), " 1200", ""}},
        OpusCase{"NameOfThirtySixBytes",
                 opusRecord(std::string(36, 'N') + "XYZ", 0, 300),
                 {std::string(36, 'N'), " 300", ""}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OpusReaderOrder, ClearsTheLocalDisplayBeforeOpeningTheFile) {
  // The empty path makes the open fail, which is what lets the test see the order: whatever
  // happened on the screen must have happened before the error.
  ReaderRig rig("OPUS", "");
  auto result = rig.run(readOpusCaller);
  EXPECT_EQ(result.error, err::BadFileNameOrNumber);
  // Were the file opened first, the error would leave the screen uncleared and this string would
  // be empty.
  EXPECT_EQ(rig.fp.console.screen, "<clear>");
  // Adds up what both ports sent, so the clearing is shown to be local: no byte goes out to a
  // caller on either line.
  EXPECT_EQ(rig.fp.serial.com[0]->sent + rig.fp.serial.com[1]->sent, "");
}

// ---- WILDCAT ----

std::vector<std::string> wildcatLines(int count, const std::string& colourLine = "MONO") {
  std::vector<std::string> lines;
  // Fills each line with its own number, so a reader that takes the wrong line yields a text such
  // as "w7", which names the line it took.
  for (int i = 1; i <= count; ++i) lines.push_back("w" + std::to_string(i));
  // The three meaningful lines are set just when the count reaches them. A list of 30 lines
  // therefore has a name and a colour line but no speed, which is what the case without a speed
  // relies on.
  if (count >= 1) lines[0] = "JANE CALLER";
  if (count >= 6) lines[5] = colourLine;
  // The blanks on both sides are deliberate: the expected speed keeps them, which shows that this
  // reader copies the line without trimming.
  if (count >= 31) lines[30] = " 2400 ";
  return lines;
}

// Shared by the WILDCAT, RBBS and DOOR.SYS suites, which differ in their file text and reader but
// check the same four results.
struct TextCase {
  const char* name;
  std::string file;
  // When its error is not 0 the three strings are left empty in the tables and are not compared.
  ReaderResult expected;
};

void PrintTo(const TextCase& c, std::ostream* out) {
  *out << c.name;
}

class WildcatReader : public ::testing::TestWithParam<TextCase> {};

// Runs one text reader on the case's file and compares what it set, or the error it raised.
void expectTextReading(const char* bbsType, void (*reader)(Door&), const TextCase& c) {
  ReaderRig rig(bbsType);
  rig.fp.files.files[kCallerPath] = c.file;
  auto result = rig.run(reader);
  EXPECT_EQ(result.error, c.expected.error);
  // After an expected failure the state is unspecified as far as these tests go, so nothing more
  // is compared.
  if (c.expected.error) return;
  EXPECT_EQ(result.callerName, c.expected.callerName);
  EXPECT_EQ(result.connectSpeed, c.expected.connectSpeed);
  EXPECT_EQ(result.screenMode, c.expected.screenMode);
}

TEST_P(WildcatReader, TakesLinesOneSixAndThirtyOne) {
  expectTextReading("WILDCAT", readWildcatCaller, GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WildcatReader,
    ::testing::Values(
        TextCase{"ThirtyLinesHaveNoSpeed", textFile(wildcatLines(30)), {"JANE CALLER", "", ""}},
        TextCase{"FortyLines", textFile(wildcatLines(40)), {"JANE CALLER", " 2400 ", ""}},
        TextCase{
            "FortyOneLines", textFile(wildcatLines(41)), {"", "", "", err::SubscriptOutOfRange}},
        TextCase{"ColorCapitals",
                 textFile(wildcatLines(40, "COLOR")),
                 {"JANE CALLER", " 2400 ", "ANSI"}},
        TextCase{
            "ColorSmall", textFile(wildcatLines(40, "color")), {"JANE CALLER", " 2400 ", "ANSI"}},
        TextCase{
            "ColorMixed", textFile(wildcatLines(40, "Color")), {"JANE CALLER", " 2400 ", "ANSI"}},
        TextCase{"Colour", textFile(wildcatLines(40, "COLOUR")), {"JANE CALLER", " 2400 ", ""}},
        TextCase{
            "ColorAndBlank", textFile(wildcatLines(40, "COLOR ")), {"JANE CALLER", " 2400 ", ""}},
        TextCase{"CtrlZAfterLineTwelve",
                 textFile(wildcatLines(12, "COLOR")) + "\x1a" + textFile(wildcatLines(41)),
                 {"JANE CALLER", "", "ANSI"}},
        // As Synchronet and other Linux BBSes write it, and a file whose lines end in all three
        // ways, read line by line.
        TextCase{"LineFeedsOnly",
                 textFile(wildcatLines(40, "COLOR"), "\n"),
                 {"JANE CALLER", " 2400 ", "ANSI"}},
        TextCase{"CarriageReturnsOnly",
                 textFile(wildcatLines(40, "COLOR"), "\r"),
                 {"JANE CALLER", " 2400 ", "ANSI"}},
        TextCase{"MixedLineEnds",
                 textFile(wildcatLines(10, "COLOR"), "\n") + textFile(wildcatLines(10), "\r") +
                     textFile(withLine(wildcatLines(20), 11, " 2400 "), "\r\n"),
                 {"JANE CALLER", " 2400 ", "ANSI"}},
        TextCase{"FortyOneLinesWithLineFeeds",
                 textFile(wildcatLines(41), "\n"),
                 {"", "", "", err::SubscriptOutOfRange}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- RBBS ----

std::vector<std::string> rbbsLines(int count, const std::string& speedLine = "2400 BAUD,N,8,1",
                                   const std::string& graphicsLine = "0") {
  std::vector<std::string> lines;
  // Numbered filler, as in the WILDCAT maker, but with another letter, so a wrongly chosen line
  // shows up in the result.
  for (int i = 1; i <= count; ++i) lines.push_back("r" + std::to_string(i));
  if (count >= 5) lines[4] = speedLine;
  if (count >= 7) lines[6] = "JOHN";
  if (count >= 8) lines[7] = "SMITH";
  // A list of fewer than 10 lines has no graphics line at all, which the reader treats differently
  // from a line holding "0".
  if (count >= 10) lines[9] = graphicsLine;
  return lines;
}

class RbbsReader : public ::testing::TestWithParam<TextCase> {};

TEST_P(RbbsReader, TakesLinesFiveSevenEightAndTen) {
  expectTextReading("RBBS", readRbbsCaller, GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RbbsReader,
    ::testing::Values(
        TextCase{"Plain", textFile(rbbsLines(20)), {"JOHN SMITH", "2400", ""}},
        TextCase{"GraphicsOne",
                 textFile(rbbsLines(20, "2400 BAUD,N,8,1", "1")),
                 {"JOHN SMITH", "2400", "ANSI"}},
        TextCase{"GraphicsZeroBlank",
                 textFile(rbbsLines(20, "2400 BAUD,N,8,1", "0 ")),
                 {"JOHN SMITH", "2400", "ANSI"}},
        TextCase{"GraphicsEmpty",
                 textFile(rbbsLines(20, "2400 BAUD,N,8,1", "")),
                 {"JOHN SMITH", "2400", "ANSI"}},
        TextCase{"NineLinesMeanAnsi", textFile(rbbsLines(9)), {"JOHN SMITH", "2400", "ANSI"}},
        TextCase{"LastNameEmpty", textFile(withLine(rbbsLines(20), 8, "")), {"JOHN ", "2400", ""}},
        // The speed is the digits that begin line 5, however today's BBSes go on after them.
        TextCase{"SpeedAlone", textFile(rbbsLines(20, "57600")), {"JOHN SMITH", "57600", ""}},
        TextCase{"SpeedWithReliableMark",
                 textFile(rbbsLines(20, "19200 BAUD-R,N,8,1")),
                 {"JOHN SMITH", "19200", ""}},
        TextCase{"SpeedOfATelnetBbs",
                 textFile(rbbsLines(20, "115200 BAUD,N,8,1")),
                 {"JOHN SMITH", "115200", ""}},
        TextCase{
            "LocalZeroSpeed", textFile(rbbsLines(20, "0 BAUD,N,8,1")), {"JOHN SMITH", "0", ""}},
        TextCase{"NoLeadingDigits",
                 textFile(rbbsLines(20, "BAUD 2400,N,8,1")),
                 {"", "", "", err::IllegalFunctionCall}},
        TextCase{"LeadingBlankIsNoDigit",
                 textFile(rbbsLines(20, " 9600 BAUD,N,8,1")),
                 {"", "", "", err::IllegalFunctionCall}},
        TextCase{
            "EmptySpeedLine", textFile(rbbsLines(20, "")), {"", "", "", err::IllegalFunctionCall}},
        TextCase{"LineFeedsOnly",
                 textFile(rbbsLines(20, "57600", "1"), "\n"),
                 {"JOHN SMITH", "57600", "ANSI"}},
        TextCase{
            "FourLinesHaveNoSpeed", textFile(rbbsLines(4)), {"", "", "", err::IllegalFunctionCall}},
        TextCase{"TwentyOneLines", textFile(rbbsLines(21)), {"", "", "", err::SubscriptOutOfRange}},
        TextCase{"CtrlZAfterLineTwelve",
                 textFile(rbbsLines(12)) + "\x1a" + textFile(rbbsLines(30)),
                 {"JOHN SMITH", "2400", ""}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- DOOR.SYS ----

// Lines `first` to `last` (from 1) of a file's lines.
std::vector<std::string> linesOf(const std::vector<std::string>& lines, size_t first, size_t last) {
  // The end iterator points one past the last line wanted, so `last` is included: 11 and 20 give
  // offsets 10 to 20, which are ten lines. Both numbers must lie within the list.
  return {lines.begin() + static_cast<long>(first - 1), lines.begin() + static_cast<long>(last)};
}

class DoorSysReader : public ::testing::TestWithParam<TextCase> {};

TEST_P(DoorSysReader, TakesLinesTwoTenAndTwenty) {
  expectTextReading("DOORSYS", readDoorSysCaller, GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DoorSysReader,
    ::testing::Values(
        TextCase{"LongFormCrLf",
                 textFile(doorSysLines("John Smith", "57600", "GR")),
                 {"John Smith", "57600", "ANSI"}},
        TextCase{"LongFormLfOnly",
                 textFile(doorSysLines("John Smith", "38400", "GR"), "\n"),
                 {"John Smith", "38400", "ANSI"}},
        TextCase{"ShortForm",
                 textFile(doorSysLines("Jane Doe", "2400", "NG", 31)),
                 {"Jane Doe", "2400", ""}},
        TextCase{"MixedLineEnds",
                 textFile(linesOf(doorSysLines("Jane Doe", "9600", "GR"), 1, 10), "\r") +
                     textFile(linesOf(doorSysLines("Jane Doe", "9600", "GR"), 11, 20), "\n") +
                     textFile(linesOf(doorSysLines("Jane Doe", "9600", "GR"), 21, 52), "\r\n"),
                 {"Jane Doe", "9600", "ANSI"}},
        TextCase{"GraphicsInSmallLetters",
                 textFile(doorSysLines("Jane", "2400", "gr")),
                 {"Jane", "2400", "ANSI"}},
        TextCase{"SevenBitCallerIsPlain",
                 textFile(doorSysLines("Jane", "2400", "7E")),
                 {"Jane", "2400", ""}},
        TextCase{"GraphicsWithABlankIsPlain",
                 textFile(doorSysLines("Jane", "2400", "GR ")),
                 {"Jane", "2400", ""}},
        TextCase{"SpeedWithText",
                 textFile(doorSysLines("Jane", "19200 BAUD", "NG")),
                 {"Jane", "19200", ""}},
        TextCase{
            "LocalSession", textFile(doorSysLines("Sysop", "0", "GR")), {"Sysop", "0", "ANSI"}},
        TextCase{"NoSpeed",
                 textFile(doorSysLines("Jane", "", "GR")),
                 {"", "", "", err::IllegalFunctionCall}},
        TextCase{"EmptyFile", "", {"", "", "", err::IllegalFunctionCall}},
        TextCase{"HundredLines",
                 textFile(doorSysLines("Jane", "2400", "NG", 100)),
                 {"Jane", "2400", ""}},
        TextCase{"HundredAndOneLines",
                 textFile(doorSysLines("Jane", "2400", "NG", 101)),
                 {"", "", "", err::SubscriptOutOfRange}},
        TextCase{"CtrlZEndsIt",
                 textFile(doorSysLines("Jane", "2400", "GR", 30)) + "\x1a" +
                     textFile(std::vector<std::string>(200, "x")),
                 {"Jane", "2400", "ANSI"}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- DOOR32.SYS ----

struct Door32Case {
  const char* name;
  std::string file;
  // The port the control record names, which decides whose entry the reader renames. It is
  // compared without regard to capitals.
  std::string commPort;
  ReaderResult expected;
  // Empty where no port may have been renamed: when the reader fails, and when commPort is not in
  // the table.
  std::string lineName;  // what the caller's port was renamed to
};

void PrintTo(const Door32Case& c, std::ostream* out) {
  *out << c.name;
}

class Door32Reader : public ::testing::TestWithParam<Door32Case> {};

TEST_P(Door32Reader, TakesTheCallerAndTheLineItNames) {
  const auto& c = GetParam();
  ControlFields fields;
  fields.commPort = c.commPort;
  fields.bbsType = "DOOR32";
  // The rig's constructor loads a record with the default port, so the case's own record is loaded
  // over it next. That second record relies on the default callerDataPath being the same path as
  // kCallerPath.
  ReaderRig rig("DOOR32");
  rig.door.control.load(fields.record());
  rig.fp.files.files[kCallerPath] = c.file;
  auto result = rig.run(readDoor32Caller);
  EXPECT_EQ(result.error, c.expected.error);
  // Index 0 is COM1 and index 1 is COM2. A port outside the table also lands on 1, which is
  // harmless because both entries are then expected to be empty.
  int port = toUpperAscii(c.commPort) == "COM1:" ? 0 : 1;
  // Checked ahead of the early return, so a failing case also proves that the port was left alone.
  EXPECT_EQ(rig.fp.serial.renamed[port], c.lineName);
  EXPECT_EQ(rig.fp.serial.renamed[1 - port], "") << "the other port keeps its entry";
  if (c.expected.error) return;
  EXPECT_EQ(result.callerName, c.expected.callerName);
  EXPECT_EQ(result.connectSpeed, c.expected.connectSpeed);
  EXPECT_EQ(result.screenMode, c.expected.screenMode);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Door32Reader,
    ::testing::Values(Door32Case{"TelnetLfOnly",
                                 textFile(door32Lines("2", "5", "38400", "1"), "\n"),
                                 "COM2:",
                                 {"John Smith", "38400", "ANSI"},
                                 "telnet:5"},
                      Door32Case{"TelnetCrLf",
                                 textFile(door32Lines("2", "12", "115200", "0")),
                                 "COM2:",
                                 {"John Smith", "115200", ""},
                                 "telnet:12"},
                      Door32Case{"SerialOnComOne",
                                 textFile(door32Lines("1", "3", "57600", "4")),
                                 "COM1:",
                                 {"John Smith", "57600", "ANSI"},
                                 "fd:3"},
                      Door32Case{"PortNameInSmallLetters",
                                 textFile(door32Lines("1", "3", "2400", "0")),
                                 "com2:",
                                 {"John Smith", "2400", ""},
                                 "fd:3"},
                      Door32Case{"MixedLineEnds",
                                 "2\r\n7\n19200\rSynchronet\n1\r\nJane Doe\rJD\n10\r\n20\n3\r1\n",
                                 "COM2:",
                                 {"Jane Doe", "19200", "ANSI"},
                                 "telnet:7"},
                      Door32Case{"AvatarIsAnsi",
                                 textFile(door32Lines("2", "5", "38400", "2")),
                                 "COM2:",
                                 {"John Smith", "38400", "ANSI"},
                                 "telnet:5"},
                      Door32Case{"RipIsAnsi",
                                 textFile(door32Lines("2", "5", "38400", "3")),
                                 "COM2:",
                                 {"John Smith", "38400", "ANSI"},
                                 "telnet:5"},
                      Door32Case{"UnknownEmulationIsPlain",
                                 textFile(door32Lines("2", "5", "38400", "5")),
                                 "COM2:",
                                 {"John Smith", "38400", ""},
                                 "telnet:5"},
                      // Numbers as some BBSes write them, with blanks around.
                      Door32Case{"BlanksAroundTheNumbers",
                                 textFile(door32Lines("2 ", " 4 ", " 38400 ", " 1\t")),
                                 "COM2:",
                                 {"John Smith", "38400", "ANSI"},
                                 "telnet:4"},
                      Door32Case{"BlanksAroundASerialLine",
                                 textFile(door32Lines(" 1", "3 ", "2400", "0")),
                                 "COM2:",
                                 {"John Smith", "2400", ""},
                                 "fd:3"},
                      Door32Case{"LocalSession",
                                 textFile(door32Lines("0", "0", "38400", "1")),
                                 "COM2:",
                                 {"", "", "", err::DeviceUnavailable},
                                 ""},
                      Door32Case{"UnknownLineType",
                                 textFile(door32Lines("3", "5", "38400", "1")),
                                 "COM2:",
                                 {"", "", "", err::DeviceUnavailable},
                                 ""},
                      Door32Case{"NoDescriptor",
                                 textFile(door32Lines("2", "", "38400", "1")),
                                 "COM2:",
                                 {"", "", "", err::DeviceUnavailable},
                                 ""},
                      Door32Case{"NegativeDescriptor",
                                 textFile(door32Lines("2", "-1", "38400", "1")),
                                 "COM2:",
                                 {"", "", "", err::DeviceUnavailable},
                                 ""},
                      Door32Case{"DescriptorWithText",
                                 textFile(door32Lines("1", "5x", "38400", "1")),
                                 "COM2:",
                                 {"", "", "", err::DeviceUnavailable},
                                 ""},
                      Door32Case{"DescriptorTooLong",
                                 textFile(door32Lines("2", "1234567890", "38400", "1")),
                                 "COM2:",
                                 {"", "", "", err::DeviceUnavailable},
                                 ""},
                      Door32Case{"NoSpeed",
                                 textFile(door32Lines("2", "5", "", "1")),
                                 "COM2:",
                                 {"", "", "", err::IllegalFunctionCall},
                                 ""},
                      Door32Case{"HundredAndOneLines",
                                 textFile(std::vector<std::string>(101, "2")),
                                 "COM2:",
                                 {"", "", "", err::SubscriptOutOfRange},
                                 ""},
                      // commPort names no port the table has: the port's own open refuses it.
                      Door32Case{"PortNotInTheTable",
                                 textFile(door32Lines("2", "5", "38400", "1")),
                                 "COM3:",
                                 {"John Smith", "38400", "ANSI"},
                                 ""}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- failures every text reader shares ----

struct FailureCase {
  const char* name;
  // Goes into the control record unchanged. An empty path is a case of its own, with a different
  // error number from a file that does not exist.
  std::string path;
  bool createFile;
  int error;
};

void PrintTo(const FailureCase& c, std::ostream* out) {
  *out << c.name;
}

class TextReaderFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(TextReaderFailure, RaisesTheFileServicesNumber) {
  // Each reader gets a fresh rig, so a file or state left by one cannot affect the next.
  for (auto [type, reader] :
       {std::pair{"WILDCAT", &readWildcatCaller}, std::pair{"RBBS", &readRbbsCaller},
        std::pair{"DOORSYS", &readDoorSysCaller}, std::pair{"DOOR32", &readDoor32Caller}}) {
    ReaderRig rig(type, GetParam().path);
    if (GetParam().createFile) rig.fp.files.files[GetParam().path] = textFile(rbbsLines(20));
    // The reader's type is added to the message because one test covers four readers, and the case
    // name alone would not tell which of them failed.
    EXPECT_EQ(rig.run(reader).error, GetParam().error) << type;
    EXPECT_FALSE(rig.fp.files.files.count(GetParam().path) && !GetParam().createFile)
        << type << " must not create its file";
  }
}

// The fake file system knows C:\BBS from DoorRig but not X:\NONE, which separates a missing file
// from a missing directory.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextReaderFailure,
    ::testing::Values(FailureCase{"Missing", kCallerPath, false, err::FileNotFound},
                      FailureCase{"NoDirectory", "X:\\NONE\\CALLER.TXT", false, err::PathNotFound},
                      FailureCase{"BlankPath", "", false, err::BadFileNameOrNumber}),
    [](const auto& info) { return std::string(info.param.name); });

// OPUS creates a missing file but not a missing directory, so this is the point where its open
// does fail.
TEST(OpusReaderFailure, MissingDirectoryIsPathNotFound) {
  ReaderRig rig("OPUS", "X:\\NONE\\USER.BBS");
  EXPECT_EQ(rig.run(readOpusCaller).error, err::PathNotFound);
}

}  // namespace
}  // namespace quorvine
