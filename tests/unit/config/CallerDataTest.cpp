// The three caller-data readers, through the fake file system.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "DoorRig.h"
#include "config/CallerData.h"
#include "include/ErrorNumbers.h"

namespace quorvine {
namespace {

using testing::ControlFields;
using testing::DoorRig;

constexpr const char* kCallerPath = "C:\\BBS\\CALLER.TXT";

// What a reader left in DoorState, or the error number it raised.
struct ReaderResult {
  std::string callerName;
  std::string connectSpeed;
  std::string screenMode;
  int error = 0;
};

class ReaderRig : public DoorRig {
 public:
  explicit ReaderRig(const std::string& bbsType, const std::string& path = kCallerPath) {
    ControlFields fields;
    fields.bbsType = bbsType;
    fields.callerDataPath = path;
    door.control.load(fields.record());
    channels.openLocalScreen();
    channels.openLogFile("quorvine.log");
  }

  ReaderResult run(void (*reader)(Door&)) {
    ReaderResult result;
    try {
      reader(door);
    } catch (const DoorError& e) {
      result.error = e.number();
    }
    result.callerName = door.state.callerName;
    result.connectSpeed = door.state.connectSpeed;
    result.screenMode = door.state.screenMode;
    return result;
  }
};

std::string textFile(const std::vector<std::string>& lines, std::string_view lineEnd = "\r\n") {
  std::string out;
  for (const auto& line : lines) out += line + std::string(lineEnd);
  return out;
}

// ---- OPUS ----

std::string opusRecord(std::string name, int screenWord, int speedWord, size_t size = 1083) {
  std::string record(1083, '\0');
  name.resize(36, ' ');
  record.replace(0, 36, name);
  auto putWord = [&](size_t offset, int value) {
    auto word = static_cast<uint16_t>(value);
    record[offset] = static_cast<char>(word & 0xff);
    record[offset + 1] = static_cast<char>(word >> 8);
  };
  putWord(146, screenWord);
  putWord(1024, speedWord);
  record.resize(size);
  return record;
}

struct OpusCase {
  const char* name;
  std::optional<std::string> file;  // nullopt: no such file
  ReaderResult expected;
};

class OpusReader : public ::testing::TestWithParam<OpusCase> {};

TEST_P(OpusReader, TakesNameSpeedAndScreenMode) {
  ReaderRig rig("OPUS");
  if (GetParam().file) rig.fp.files.files[kCallerPath] = *GetParam().file;
  auto result = rig.run(readOpusCaller);
  const auto& expected = GetParam().expected;
  EXPECT_EQ(result.error, 0);
  EXPECT_EQ(result.callerName, expected.callerName);
  EXPECT_EQ(result.connectSpeed, expected.connectSpeed);
  EXPECT_EQ(result.screenMode, expected.screenMode);
  ASSERT_TRUE(rig.fp.files.files.count(kCallerPath)) << "the reader leaves its file behind";
  if (!GetParam().file) {
    EXPECT_EQ(rig.fp.files.files[kCallerPath], "");
  }
}

const std::string kZeroName(36, '\0');

INSTANTIATE_TEST_SUITE_P(
    Cases, OpusReader,
    ::testing::Values(
        OpusCase{"MissingFileIsCreatedEmpty", std::nullopt, {kZeroName, " 0", ""}},
        OpusCase{"EmptyFile", "", {kZeroName, " 0", ""}},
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
        OpusCase{"NameKeepsZeroBytesAndLeadingBlanks",
                 opusRecord(std::string(" AB\0", 4), 0, 1200),
                 {std::string(" AB\0", 4), " 1200", ""}},
        OpusCase{"NameOfThirtySixBytes",
                 opusRecord(std::string(36, 'N') + "XYZ", 0, 300),
                 {std::string(36, 'N'), " 300", ""}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OpusReaderOrder, ClearsTheLocalDisplayBeforeOpeningTheFile) {
  ReaderRig rig("OPUS", "");
  auto result = rig.run(readOpusCaller);
  EXPECT_EQ(result.error, err::BadFileNameOrNumber);
  EXPECT_EQ(rig.fp.console.screen, "<clear>");
  EXPECT_EQ(rig.fp.serial.com[0]->sent + rig.fp.serial.com[1]->sent, "");
}

// ---- WILDCAT ----

std::vector<std::string> wildcatLines(int count, const std::string& colourLine = "MONO") {
  std::vector<std::string> lines;
  for (int i = 1; i <= count; ++i) lines.push_back("w" + std::to_string(i));
  if (count >= 1) lines[0] = "JANE CALLER";
  if (count >= 6) lines[5] = colourLine;
  if (count >= 31) lines[30] = " 2400 ";
  return lines;
}

struct TextCase {
  const char* name;
  std::string file;
  ReaderResult expected;
};

class WildcatReader : public ::testing::TestWithParam<TextCase> {};

// Runs one text reader on the case's file and compares what it set, or the error it raised.
void expectTextReading(const char* bbsType, void (*reader)(Door&), const TextCase& c) {
  ReaderRig rig(bbsType);
  rig.fp.files.files[kCallerPath] = c.file;
  auto result = rig.run(reader);
  EXPECT_EQ(result.error, c.expected.error);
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
        TextCase{"LineFeedsOnlyReadAsOneLine",
                 textFile(wildcatLines(40, "COLOR"), "\n"),
                 {textFile(wildcatLines(40, "COLOR"), "\n"), "", ""}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- RBBS ----

std::vector<std::string> rbbsLines(int count, const std::string& speedLine = "2400 BAUD,N,8,1",
                                   const std::string& graphicsLine = "0") {
  std::vector<std::string> lines;
  for (int i = 1; i <= count; ++i) lines.push_back("r" + std::to_string(i));
  if (count >= 5) lines[4] = speedLine;
  if (count >= 7) lines[6] = "JOHN";
  if (count >= 8) lines[7] = "SMITH";
  if (count >= 10) lines[9] = graphicsLine;
  return lines;
}

std::vector<std::string> withLine(std::vector<std::string> lines, size_t number, std::string text) {
  lines[number - 1] = std::move(text);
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
        TextCase{
            "SpeedLineOfEleven", textFile(rbbsLines(20, "12345678901")), {"JOHN SMITH", "", ""}},
        TextCase{"SpeedLineOfTen",
                 textFile(rbbsLines(20, "1234567890")),
                 {"", "", "", err::IllegalFunctionCall}},
        TextCase{"SpeedWithLeadingBlank",
                 textFile(rbbsLines(20, " 9600 BAUD,N,8,1")),
                 {"JOHN SMITH", " 9600", ""}},
        TextCase{
            "FourLinesHaveNoSpeed", textFile(rbbsLines(4)), {"", "", "", err::IllegalFunctionCall}},
        TextCase{"TwentyOneLines", textFile(rbbsLines(21)), {"", "", "", err::SubscriptOutOfRange}},
        TextCase{"CtrlZAfterLineTwelve",
                 textFile(rbbsLines(12)) + "\x1a" + textFile(rbbsLines(30)),
                 {"JOHN SMITH", "2400", ""}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- failures every text reader shares ----

struct FailureCase {
  const char* name;
  std::string path;
  bool createFile;
  int error;
};

class TextReaderFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(TextReaderFailure, RaisesTheFileServicesNumber) {
  for (auto [type, reader] :
       {std::pair{"WILDCAT", &readWildcatCaller}, std::pair{"RBBS", &readRbbsCaller}}) {
    ReaderRig rig(type, GetParam().path);
    if (GetParam().createFile) rig.fp.files.files[GetParam().path] = textFile(rbbsLines(20));
    EXPECT_EQ(rig.run(reader).error, GetParam().error) << type;
    EXPECT_FALSE(rig.fp.files.files.count(GetParam().path) && !GetParam().createFile)
        << type << " must not create its file";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TextReaderFailure,
    ::testing::Values(FailureCase{"Missing", kCallerPath, false, err::FileNotFound},
                      FailureCase{"NoDirectory", "X:\\NONE\\CALLER.TXT", false, err::PathNotFound},
                      FailureCase{"BlankPath", "", false, err::BadFileNameOrNumber}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OpusReaderFailure, MissingDirectoryIsPathNotFound) {
  ReaderRig rig("OPUS", "X:\\NONE\\USER.BBS");
  EXPECT_EQ(rig.run(readOpusCaller).error, err::PathNotFound);
}

}  // namespace
}  // namespace quorvine
