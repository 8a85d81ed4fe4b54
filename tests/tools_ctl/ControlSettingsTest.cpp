// quorvine-ctl's settings: what it refuses, what it only warns about, and the record it writes.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tools/ctl/ControlSettings.h"

namespace quorvine::ctl {
namespace {

// These tests follow settings from text to the fixed 360-byte record and back. parseSettings turns
// name = value lines into Settings, settingsProblems and settingsWarnings judge the values,
// buildRecord writes the record or throws SettingsError, and describeRecord turns record bytes
// back into text. The value cases start from this one text and change a single field, so it must
// stay free of both problems and warnings: a slip here would show up in cases that test another
// field. The line cases give parseSettings their own text instead.
constexpr const char* kSoundSettings =
    "# a sound node\n"
    "bbsName        = THE NIGHT OWL BBS\n"
    "commPort       = COM2:\n"
    "commParams     = N,8,1,CD1000\n"
    "logDir         = /var/log/bbs/\n"
    "downloadDir    = /srv/bbs/downloads/\n"
    "driverDir      = /usr/libexec/quorvine/\n"
    "tapeDir        = /usr/libexec/quorvine/\n"
    "callerDataPath = /srv/bbs/node1/CALLINFO.BBS\n"
    "bbsType        = WILDCAT\n"
    "lockedSpeed    = NO\n";

// The name must match an entry of kFieldNames exactly, case included. A name that is not there
// gives kFieldNames.size(), which is no field's index, and callers use the result unchecked.
size_t indexOf(std::string_view field) {
  return static_cast<size_t>(std::find(kFieldNames.begin(), kFieldNames.end(), field) -
                             kFieldNames.begin());
}

// The value is put in after parsing, so control bytes, blanks and empty strings reach the checks
// exactly as the case gives them, and a refusal cannot come from the parser.
Settings soundWith(std::string_view field, std::string value) {
  Settings settings = parseSettings(kSoundSettings);
  settings.values[indexOf(field)] = std::move(value);
  return settings;
}

bool anyContains(const std::vector<std::string>& texts, const std::string& part) {
  return std::any_of(texts.begin(), texts.end(),
                     [&](const std::string& text) { return text.find(part) != std::string::npos; });
}

struct ValueCase {
  const char* what;
  const char* field;
  std::string value;
  // A part of the expected message is enough; the warning below is matched the same way.
  const char* problem;  // nullptr: accepted
  const char* warning;  // nullptr: no warning expected
};

void PrintTo(const ValueCase& c, std::ostream* out) {
  // Only the case's name: values hold control bytes and trailing blanks that would upset the
  // test listing.
  *out << c.what;
}

class ValueCheck : public ::testing::TestWithParam<ValueCase> {};

// Each case is held against all three functions, so that buildRecord cannot accept what
// settingsProblems refuses, or the reverse.
TEST_P(ValueCheck, RefusesWhatTheDoorCouldNotUseAndWarnsOfSlips) {
  const ValueCase& c = GetParam();
  Settings settings = soundWith(c.field, c.value);
  auto problems = settingsProblems(settings);
  if (c.problem == nullptr) {
    // The streamed text is evaluated only when the expectation fails, and then problems has a
    // first element.
    EXPECT_TRUE(problems.empty()) << problems.front();
    // Holds for cases with a warning too: a warning does not stop the record from being written.
    EXPECT_EQ(buildRecord(settings).size(), 360u);
  } else {
    // This can fail with no problems at all, so front() needs the test for empty first.
    EXPECT_TRUE(anyContains(problems, c.problem))
        << (problems.empty() ? "accepted" : problems.front());
    EXPECT_THROW(buildRecord(settings), SettingsError);
  }
  // Asked for refused values as well: a case with a problem and no warning named must not produce
  // one.
  auto warnings = settingsWarnings(settings);
  if (c.warning == nullptr)
    EXPECT_TRUE(warnings.empty()) << warnings.front();
  else
    EXPECT_TRUE(anyContains(warnings, c.warning));
}

// Several rows sit on either side of a limit. A name of 36 bytes fills its field and 37 is
// refused; the FlagOptions text is 31 bytes and fits, while OptionsPastTheField joins options to
// reach 38. XX is refused right after the stop bits but accepted after an empty option, as in
// "N,8,1,,XX".
const ValueCase kValueCases[] = {
    {"NameOf36Bytes", "bbsName", std::string(36, 'N'), nullptr, nullptr},
    {"NameOf37Bytes", "bbsName", std::string(37, 'N'), "bbsName is 37 bytes", nullptr},
    {"TabInName", "bbsName", "NIGHT\tOWL", "bbsName holds a control character", nullptr},
    {"DeleteInName", "bbsName", "NIGHT\x7fOWL", "control character", nullptr},
    {"EscapeInPath", "callerDataPath", "/srv/\x1b[2J", "callerDataPath holds a control", nullptr},
    {"EmptyCallerDataPath", "callerDataPath", "", "callerDataPath is empty", nullptr},
    {"Com1", "commPort", "COM1:", nullptr, nullptr},
    {"LowerCaseCom2", "commPort", "com2:", nullptr, nullptr},
    {"Com3", "commPort", "COM3:", "commPort must be COM1: or COM2:", nullptr},
    {"PortWithoutColon", "commPort", "COM2", "commPort must be", nullptr},
    {"DevicePathAsPort", "commPort", "/dev/ttyS1", "commPort must be", nullptr},
    {"Opus", "bbsType", "OPUS", nullptr, nullptr},
    {"Rbbs", "bbsType", "RBBS", nullptr, nullptr},
    {"DoorSys", "bbsType", "DOORSYS", nullptr, nullptr},
    {"Door32", "bbsType", "DOOR32", nullptr, nullptr},
    {"DoorSysWithDot", "bbsType", "DOOR.SYS", "bbsType must be", nullptr},
    {"LowerCaseDoor32", "bbsType", "door32", "bbsType must be", nullptr},
    {"LowerCaseType", "bbsType", "wildcat", "bbsType must be", nullptr},
    {"OtherBbsType", "bbsType", "PCBOARD", "bbsType must be", nullptr},
    {"LowerCaseNo", "lockedSpeed", "no", nullptr, nullptr},
    {"Fixed19200", "lockedSpeed", "19200", nullptr, nullptr},
    {"Fixed38400", "lockedSpeed", "38400", nullptr, nullptr},
    {"Fixed57600", "lockedSpeed", "57600", nullptr, nullptr},
    {"Fixed115200", "lockedSpeed", "115200", nullptr, nullptr},
    {"Fixed230400", "lockedSpeed", "230400", nullptr, nullptr},
    {"Fixed28800", "lockedSpeed", "28800",
     "lockedSpeed 28800 is not a speed the door opens at (75, 110, 150, 300, 600, 1200, 1800, "
     "2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400)",
     nullptr},
    {"Fixed460800", "lockedSpeed", "460800", "not a speed the door opens at", nullptr},
    {"HugeSpeed", "lockedSpeed", "999999999999999999999", "not a speed the door opens", nullptr},
    {"WordSpeed", "lockedSpeed", "FAST", "lockedSpeed must be NO or a speed", nullptr},
    {"EmptySpeed", "lockedSpeed", "", "lockedSpeed must be NO or a speed", nullptr},
    {"EmptyParams", "commParams", "", nullptr, nullptr},
    {"FlagOptions", "commParams", "N,8,1,RS,CS500,CD2000,LF,PE,BIN", nullptr, nullptr},
    {"NumberOptions", "commParams", "N,8,1,DS0,OP3000,RB1024,TB2048", nullptr, nullptr},
    {"OptionsPastTheField", "commParams", "N,8,1,RS,CS500,DS0,CD2000,OP3000,LF,PE",
     "commParams is 38 bytes", nullptr},
    {"ParityWith8Bits", "commParams", "E,8,1", "parity other than N", nullptr},
    {"UnknownOption", "commParams", "N,8,1,XX", "commParams: ", nullptr},
    {"BadStopBits", "commParams", "N,8,3", "stop bits", nullptr},
    {"AscAndBin", "commParams", "N,8,1,ASC,BIN", "commParams: ", nullptr},
    {"TimeoutTooLong", "commParams", "N,8,1,CD70000", "above 65535", nullptr},
    {"OptionAfterEmptyFieldIgnored", "commParams", "N,8,1,,XX", nullptr, nullptr},
    {"LogDirWithoutSlash", "logDir", "/var/log/bbs", nullptr, "logDir /var/log/bbs does not"},
    {"DosStyleDir", "tapeDir", "C:\\TAPE\\", nullptr,
     "tapeDir C:\\TAPE\\ holds \"\\\"; the door reads it as \"/\": write C:/TAPE/"},
    {"BlankInDir", "downloadDir", "/srv/my files/", nullptr,
     "downloadDir /srv/my files/ holds a blank"},
    {"EmptyDirIsCurrentDir", "driverDir", "", nullptr, nullptr},
};

// The names become part of the test names, so each must be unique within its table and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Values, ValueCheck, ::testing::ValuesIn(kValueCases),
                         [](const auto& info) { return std::string(info.param.what); });

// Two fields are wrong together; a check that stopped at the first would leave one name out of the
// message.
TEST(ValueCheck, ReportsEveryProblemAtOnce) {
  Settings settings = soundWith("bbsType", "opus");
  settings.values[indexOf("lockedSpeed")] = "28800";
  try {
    buildRecord(settings);
    // Without this, a buildRecord that throws nothing would let the test pass, since the
    // expectations stand in the catch block.
    FAIL() << "accepted";
  } catch (const SettingsError& refused) {
    std::string message = refused.what();
    EXPECT_NE(message.find("bbsType"), std::string::npos);
    EXPECT_NE(message.find("lockedSpeed"), std::string::npos);
  }
}

struct LineCase {
  const char* what;
  std::string text;
  const char* refusal;
};

// The texts hold line ends and an escape byte, so only the name is printed.
void PrintTo(const LineCase& c, std::ostream* out) {
  *out << c.what;
}

class SettingsLines : public ::testing::TestWithParam<LineCase> {};

TEST_P(SettingsLines, RefusesLinesItCannotReadAndNamesTheLine) {
  const LineCase& c = GetParam();
  try {
    parseSettings(c.text);
    FAIL() << "accepted";
  } catch (const SettingsError& refused) {
    EXPECT_NE(std::string(refused.what()).find(c.refusal), std::string::npos) << refused.what();
  }
}

const LineCase kLineCases[] = {
    {"UnknownName", "bbsName = X\n\nbbsname2 = Y\n", "line 3: unknown setting \"bbsname2\""},
    {"MisspeltName", "lockSpeed = NO\n", "unknown setting \"lockSpeed\""},
    {"NameTwiceInOtherCase", "bbsName = A\nBBSNAME = B\n", "line 2: \"BBSNAME\" given twice"},
    {"NoEquals", "# comment\nbbsType WILDCAT\n", "line 2: expected name = value"},
    {"ControlByteInName", "bbs\x1bName = X\n", "unknown setting \"bbs^[Name\""},
};

INSTANTIATE_TEST_SUITE_P(Lines, SettingsLines, ::testing::ValuesIn(kLineCases),
                         [](const auto& info) { return std::string(info.param.what); });

// Only the first "=" divides name from value, and "#" starts a comment only at the start of a
// line, leading blanks aside. The blank and the CR after "#1" are dropped, and LOGDIR finds logDir
// whatever its case.
TEST(SettingsLines, ReadsDosLineEndsCommentsAndEqualsInsideValues) {
  Settings settings = parseSettings(
      "  # comment\r\n"
      "bbsName = NIGHT = OWL #1 \r\n"
      "\r\n"
      "  LOGDIR=/var/log/\r\n");
  EXPECT_EQ(settings.values[indexOf("bbsName")], "NIGHT = OWL #1");
  EXPECT_EQ(settings.values[indexOf("logDir")], "/var/log/");
  // A setting that is not given stays empty; parsing does not refuse it.
  EXPECT_EQ(settings.values[indexOf("commPort")], "");
}

// Field n starts at 36 * n: callerDataPath is field 7, at 252, and its 27 bytes are followed by 9
// blanks.
TEST(Record, PutsEachFieldAtItsOffsetFilledWithBlanks) {
  std::string record = buildRecord(parseSettings(kSoundSettings));
  // Stops the test here on a wrong size, because substr throws when its start lies past the end.
  ASSERT_EQ(record.size(), 360u);
  EXPECT_EQ(record.substr(0, 36), "THE NIGHT OWL BBS" + std::string(19, ' '));
  EXPECT_EQ(record.substr(36, 36), "COM2:" + std::string(31, ' '));
  EXPECT_EQ(record.substr(252, 36), "/srv/bbs/node1/CALLINFO.BBS" + std::string(9, ' '));
  EXPECT_EQ(record.substr(288, 36), "WILDCAT" + std::string(29, ' '));
  EXPECT_EQ(record.substr(324, 36), "NO" + std::string(34, ' '));
}

TEST(Record, ShownFieldsReadBackAsTheSameSettings) {
  Settings written = parseSettings(kSoundSettings);
  std::string shown = describeRecord(buildRecord(written));
  // Parsing skips "#" lines, so a stray note would not spoil the comparison below; it has to be
  // looked for here.
  EXPECT_EQ(shown.find('#'), std::string::npos) << shown;
  EXPECT_EQ(parseSettings(shown).values, written.values);
}

// bbsType starts at 288, so a cut at 290 leaves "WI". Of the 70 missing bytes, 34 belong to
// bbsType and 36 to lockedSpeed.
TEST(Record, ShowingAShortFileTellsWhatTheDoorWouldMakeOfIt) {
  // Cut inside bbsType: the door reads zero bytes there and in lockedSpeed.
  std::string record = buildRecord(parseSettings(kSoundSettings)).substr(0, 290);
  std::string shown = describeRecord(record);
  // Zero bytes are shown as ^@, so they stay visible in the text.
  EXPECT_NE(shown.find("bbsType         = WI^@^@"), std::string::npos) << shown;
  EXPECT_NE(shown.find("# the file holds 290 bytes; the door reads the 70 missing"),
            std::string::npos);
  EXPECT_NE(shown.find("# problem: bbsType must be"), std::string::npos);
  EXPECT_NE(shown.find("# problem: lockedSpeed holds a control character"), std::string::npos);
}

TEST(Record, ShowingNamesBytesAfterTheRecordAndSlips) {
  // A missing slash only earns a warning, so buildRecord still yields a full record to add the 5
  // bytes to.
  Settings settings = soundWith("logDir", "/var/log/bbs");
  std::string shown = describeRecord(buildRecord(settings) + "EXTRA");
  EXPECT_NE(shown.find("# the 5 bytes after the first 360 are not read"), std::string::npos);
  EXPECT_NE(shown.find("# warning: logDir /var/log/bbs does not end in \"/\""), std::string::npos)
      << shown;
}

}  // namespace
}  // namespace quorvine::ctl
