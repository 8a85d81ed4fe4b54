// Start-up: the control path, the control file, the channels, the reader by BBS type, the
// caller's opening log group and the serial port's open string.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DoorRig.h"
#include "config/StartUp.h"
#include "include/ErrorNumbers.h"
#include "include/Text.h"

namespace quorvine {
namespace {

using testing::ControlFields;
using testing::DoorRig;

// Follows start-up from the command tail to the open serial port, on the fake platform. The tail
// gives the control path, the control record gives the log directory and the BBS type, the type
// picks the reader, and the reader's speed goes into the log and, unless a locked speed replaces
// it, into the port's open string. Because that order is part of the behaviour, many tests break
// one step and check which channels are open and which flags are set at that moment. Later tests
// swap in a file system or a flow that watches the steps from inside.
const std::string kSeparator(
    "-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=");
// The log is compared as exact text, so this must match what the fake clock gives, down to the two
// blanks between date and time.
constexpr const char* kStamp = "05 Mar 92  14:03:27";

std::string wildcatFile(const std::string& name, const std::string& speed) {
  std::string out;
  for (int i = 1; i <= 40; ++i) {
    std::string line = i == 1 ? name : i == 31 ? speed : "x";
    out += line + "\r\n";
  }
  return out;
}

// ---- the command tail ----

struct TailCase {
  const char* tail;
  const char* path;
};

// Quotes the tail, so leading and trailing blanks can be seen in a failure message.
void PrintTo(const TailCase& c, std::ostream* out) {
  *out << ::testing::PrintToString(std::string(c.tail));
}

class ControlPathFromTail : public ::testing::TestWithParam<TailCase> {};

TEST_P(ControlPathFromTail, SkipsLeadingBlanksAndCapitalises) {
  EXPECT_EQ(controlPathFromTail(GetParam().tail), GetParam().path);
}

// Blanks are dropped at the front but kept at the end and inside. A carriage return ends the path,
// so "junk" after it is lost. Capitalising touches ASCII letters only: the two bytes of the
// accented letter pass through unchanged.
INSTANTIATE_TEST_SUITE_P(Cases, ControlPathFromTail,
                         ::testing::Values(TailCase{"", ""}, TailCase{"   ", ""},
                                           TailCase{"  c:\\bbs\\door.ctl", "C:\\BBS\\DOOR.CTL"},
                                           TailCase{"door.ctl  ", "DOOR.CTL  "},
                                           TailCase{"my door.ctl", "MY DOOR.CTL"},
                                           TailCase{"/srv/bbs/Door-1.ctl", "/SRV/BBS/DOOR-1.CTL"},
                                           TailCase{"caf\xc3\xa9.ctl", "CAF\xc3\xa9.CTL"},
                                           TailCase{"door.ctl\rjunk", "DOOR.CTL"}));

// ---- the serial port's speed and open string ----

struct SpeedCase {
  const char* name;
  std::string lockedSpeed;
  // Used when the locked speed reads as NO. It is taken as it stands, with any leading blank.
  std::string callerSpeed;
  std::string portSpec;
};

void PrintTo(const SpeedCase& c, std::ostream* out) {
  *out << c.name;
}

class PortSpecFromControl : public ::testing::TestWithParam<SpeedCase> {};

TEST_P(PortSpecFromControl, JoinsPortSpeedAndParameters) {
  ControlFields fields;
  fields.lockedSpeed = GetParam().lockedSpeed;
  ControlRecord control;
  control.load(fields.record());
  // portSpeed settles between the caller's and the locked speed first; buildPortSpec then just
  // puts the result between the port and its parameters.
  EXPECT_EQ(buildPortSpec(control, portSpeed(control, GetParam().callerSpeed)),
            GetParam().portSpec);
}

// NO counts in any mix of capitals and with trailing blanks, and keeps the caller's speed. Any
// other text is a locked speed and is used capitalised but unchecked: " NO" has a leading blank,
// so it goes into the string as a speed, and a field of 36 blanks trims to nothing and gives
// "COM2:,N,8,1".
INSTANTIATE_TEST_SUITE_P(
    Cases, PortSpecFromControl,
    ::testing::Values(SpeedCase{"NoKeepsCallerSpeed", "NO", "300", "COM2:300,N,8,1"},
                      SpeedCase{"SmallNo", "no", "300", "COM2:300,N,8,1"},
                      SpeedCase{"MixedNo", "No", "300", "COM2:300,N,8,1"},
                      SpeedCase{"NoWithBlanks", "NO   ", "300", "COM2:300,N,8,1"},
                      SpeedCase{"CallerBlankStays", "NO", " 2400", "COM2: 2400,N,8,1"},
                      SpeedCase{"LockedReplaces", "2400", "300", "COM2:2400,N,8,1"},
                      SpeedCase{"LockedCapitalised", "9600x", "300", "COM2:9600X,N,8,1"},
                      SpeedCase{"LeadingBlankNoIsNotNo", " NO", "300", "COM2: NO,N,8,1"},
                      SpeedCase{"BlankFieldEmptiesSpeed", std::string(36, ' '), "300",
                                "COM2:,N,8,1"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PortSpecFromControl, ControlFileCutInsideLockedSpeedLeavesZeroBytes) {
  ControlRecord control;
  // The field is the last 36 bytes of a 360-byte record and starts at offset 324, so 325 bytes
  // keep just its first letter. "N" followed by 35 zero bytes is not NO, and zero bytes are not
  // trimmed as blanks are, so all 36 bytes end up in the open string.
  control.load(ControlFields{}.record().substr(0, 325));  // "NO" cut after its "N"
  EXPECT_EQ(buildPortSpec(control, portSpeed(control, "300")),
            "COM2:N" + std::string(35, '\0') + ",N,8,1");
}

// ---- the start-up sequence ----

class StartUpRig : public DoorRig {
 public:
  // The log directory case without a closing backslash yields a file directly under "C:", which
  // the fake file system accepts only if that directory exists.
  StartUpRig() { fp.files.directories.insert("C:"); }
  void controlFile(const ControlFields& fields, const std::string& path = "QUORVINE.CTL") {
    fp.files.files[path] = fields.record();
  }
  // Runs startUp; the error number it raised, 0 when it returned, -1 when it ended the run.
  int run() {
    try {
      startUp(door);
    } catch (const DoorError& e) {
      return e.number();
    } catch (const ProcessEnded&) {
      // ProcessEnded is how the fake flow ends a run, so -1 tells a deliberate end apart from an
      // error number and from a normal return.
      return -1;
    }
    return 0;
  }
};

TEST(StartUp, WildcatCallerOpensTheLogGroupAndThePort) {
  StartUpRig rig;
  rig.controlFile({});
  // The blanks behind the name are there to be trimmed: the state and the log line below both show
  // it without them.
  rig.fp.files.files["C:\\BBS\\CALLER.TXT"] = wildcatFile("JANE CALLER  ", "2400");
  ASSERT_EQ(rig.run(), 0);

  const auto& state = rig.door.state;
  EXPECT_EQ(state.controlPath, "QUORVINE.CTL");
  EXPECT_EQ(state.openingControlFile, "no");
  EXPECT_EQ(state.restoredFlag, "no");
  EXPECT_EQ(state.callerName, "JANE CALLER");
  EXPECT_EQ(state.portSpec, "COM2:2400,N,8,1");
  // Has to be asked before the log is read, because log() closes all channels to get the log
  // written out.
  EXPECT_TRUE(rig.channels.isOpen(ModemChannel));
  EXPECT_EQ(rig.door.control.bbsName(), "Tape Vault BBS");
  // Nothing reaches either screen during start-up; the banner comes later.
  EXPECT_EQ(rig.console(), "");
  EXPECT_EQ(rig.log(), kSeparator + "\r\n\r\n@#" + kStamp + "  Caller JANE CALLER\r\n# " + kStamp +
                           "  calling at 2400 baud.\r\n");
  // COM2 is index 1. Opening the port must send nothing to the caller.
  EXPECT_EQ(rig.fp.serial.com[1]->sent, "");
  EXPECT_EQ(rig.fp.serial.com[1]->opens, 1);
}

TEST(StartUp, LogShowsTheCallerSpeedWhileThePortUsesTheLockedOne) {
  StartUpRig rig;
  ControlFields fields;
  fields.lockedSpeed = "9600";
  rig.controlFile(fields);
  rig.fp.files.files["C:\\BBS\\CALLER.TXT"] = wildcatFile("JANE", "300");
  ASSERT_EQ(rig.run(), 0);
  EXPECT_EQ(rig.door.state.portSpec, "COM2:9600,N,8,1");
  // By the end of start-up the connect speed holds the locked value, which is why the log line
  // below has to show 300 from the caller's own file.
  EXPECT_EQ(rig.door.state.connectSpeed, "9600");
  EXPECT_NE(rig.log().find("  calling at 300 baud.\r\n"), std::string::npos);
  EXPECT_EQ(rig.fp.serial.com[1]->settings.speed, 9600u);
}

TEST(StartUp, CommandTailNamesTheControlFile) {
  StartUpRig rig;
  rig.fp.platform.commandTail = "  c:\\bbs\\door.ctl";
  // Stored under the capitalised path, so the run succeeds only if the tail was trimmed and
  // capitalised before the open.
  rig.controlFile({}, "C:\\BBS\\DOOR.CTL");
  rig.fp.files.files["C:\\BBS\\CALLER.TXT"] = wildcatFile("JANE", "2400");
  ASSERT_EQ(rig.run(), 0);
  EXPECT_EQ(rig.door.state.controlPath, "C:\\BBS\\DOOR.CTL");
}

TEST(StartUp, MissingControlFileIsFileNotFoundWhileOpeningAndCreatesNothing) {
  StartUpRig rig;
  rig.fp.platform.commandTail = "c:\\bbs\\none.ctl";
  EXPECT_EQ(rig.run(), err::FileNotFound);
  EXPECT_EQ(rig.door.state.controlPath, "C:\\BBS\\NONE.CTL");
  // The flag is still "yes" because the error left start-up in the middle of the open. A handler
  // can tell from it that the control file was the one that failed.
  EXPECT_EQ(rig.door.state.openingControlFile, "yes");
  EXPECT_TRUE(rig.fp.files.files.empty());
  // Both channels are opened after the control file has been read, so an error here has neither a
  // screen nor a log to go to.
  EXPECT_FALSE(rig.channels.isOpen(LocalScreen));
  EXPECT_FALSE(rig.channels.isOpen(LogFile));
}

TEST(StartUp, ControlFileInMissingDirectoryIsPathNotFound) {
  StartUpRig rig;
  rig.fp.platform.commandTail = "x:\\none\\door.ctl";
  EXPECT_EQ(rig.run(), err::PathNotFound);
  EXPECT_TRUE(rig.fp.files.files.empty());
}

TEST(StartUp, ShortControlFileReadsAsZeroBytes) {
  StartUpRig rig;
  ControlFields fields;
  // The first 200 bytes include the BBS name but end before the BBS type, so the name reads
  // normally and the type reads as 36 zero bytes.
  rig.fp.files.files["QUORVINE.CTL"] = fields.record().substr(0, 200);
  EXPECT_EQ(rig.run(), -1);  // bbsType is all zero bytes: not a type the door serves
  EXPECT_EQ(rig.door.control.bbsType(), std::string(36, '\0'));
  EXPECT_EQ(rig.door.control.bbsName(), "Tape Vault BBS");
}

TEST(StartUp, OnlyTheFirst360BytesAreTheRecord) {
  StartUpRig rig;
  ControlFields fields;
  fields.bbsType = "RBBS";
  rig.controlFile(fields);
  rig.fp.files.files["QUORVINE.CTL"] += "EXTRA BYTES";
  // Five lines are enough for an RBBS caller: the speed is on the fifth, and the lines that are
  // missing raise no error.
  rig.fp.files.files["C:\\BBS\\CALLER.TXT"] = "1\r\n2\r\n3\r\n4\r\n1200 BAUD,N,8,1\r\n";
  ASSERT_EQ(rig.run(), 0);
  EXPECT_EQ(rig.door.state.portSpec, "COM2:1200,N,8,1");
}

struct LogDirCase {
  const char* logDir;
  const char* logPath;
};

void PrintTo(const LogDirCase& c, std::ostream* out) {
  *out << ::testing::PrintToString(std::string(c.logDir));
}

class StartUpLogPath : public ::testing::TestWithParam<LogDirCase> {};

TEST_P(StartUpLogPath, LogDirIsAPlainPrefix) {
  StartUpRig rig;
  ControlFields fields;
  fields.logDir = GetParam().logDir;
  rig.controlFile(fields);
  rig.fp.files.files["C:\\BBS\\CALLER.TXT"] = wildcatFile("JANE", "2400");
  ASSERT_EQ(rig.run(), 0);
  // A wrong path shows up here as well: log() indexes the map, a missing entry gives an empty
  // string, and the search then finds nothing.
  EXPECT_NE(rig.log(GetParam().logPath).find("Caller JANE"), std::string::npos);
}

// The directory and the file name are joined with nothing between them, so "C:\LOGS" without its
// backslash gives a file called LOGSquorvine.log under "C:".
INSTANTIATE_TEST_SUITE_P(Cases, StartUpLogPath,
                         ::testing::Values(LogDirCase{"", "quorvine.log"},
                                           LogDirCase{"C:\\LOGS\\", "C:\\LOGS\\quorvine.log"},
                                           LogDirCase{"C:\\LOGS", "C:\\LOGSquorvine.log"}));

TEST(StartUp, MissingLogDirectoryIsPathNotFoundAfterTheControlFile) {
  StartUpRig rig;
  ControlFields fields;
  fields.logDir = "X:\\NOLOGS\\";
  rig.controlFile(fields);
  // No caller file exists either, and its absence would raise FileNotFound. Getting PathNotFound
  // shows that the log is opened before the caller data is read.
  EXPECT_EQ(rig.run(), err::PathNotFound);
  EXPECT_EQ(rig.door.state.openingControlFile, "no");
  EXPECT_TRUE(rig.channels.isOpen(LocalScreen));
}

TEST(StartUp, ExistingLogKeepsItsLines) {
  StartUpRig rig;
  rig.controlFile({});
  rig.fp.files.files["quorvine.log"] = "older entry\r\n";
  rig.fp.files.files["C:\\BBS\\CALLER.TXT"] = wildcatFile("JANE", "2400");
  ASSERT_EQ(rig.run(), 0);
  // rfind with position 0 matches only at the start, so this checks that the old entry comes first
  // and the new group follows it directly.
  EXPECT_EQ(rig.log().rfind("older entry\r\n" + kSeparator, 0), 0u);
}

TEST(StartUp, CallerDataFailureComesAfterTheLogIsOpen) {
  StartUpRig rig;
  rig.controlFile({});  // WILDCAT, but no caller file
  EXPECT_EQ(rig.run(), err::FileNotFound);
  EXPECT_EQ(rig.door.state.openingControlFile, "no");
  EXPECT_TRUE(rig.channels.isOpen(LogFile));
  // The port needs the speed from the caller file, so it cannot have been opened yet.
  EXPECT_FALSE(rig.channels.isOpen(ModemChannel));
}

TEST(StartUp, OpusCallerOnlyClearsTheLocalDisplay) {
  StartUpRig rig;
  ControlFields fields;
  fields.bbsType = "OPUS";
  rig.controlFile(fields);
  std::string record(1083, '\0');
  record.replace(0, 4, "ANN ");
  // The speed's low byte comes first: 0x60 + 0x09 * 256 = 96 + 2304 = 2400.
  record[1024] = '\x60';  // 2400, little-endian
  record[1025] = '\x09';
  rig.fp.files.files["C:\\BBS\\CALLER.TXT"] = record;
  ASSERT_EQ(rig.run(), 0);
  EXPECT_EQ(rig.fp.console.screen, "<clear>");
  // The OPUS reader writes the speed with a leading blank, and that blank is kept: it is in the
  // open string, which the port accepts, and it makes two blanks before 2400 in the log line.
  EXPECT_EQ(rig.door.state.portSpec, "COM2: 2400,N,8,1");
  EXPECT_NE(rig.log().find("  calling at  2400 baud.\r\n"), std::string::npos);
}

TEST(StartUp, OpusCallerWithoutFileReadsSpeedZeroWhichThePortRefuses) {
  StartUpRig rig;
  ControlFields fields;
  fields.bbsType = "OPUS";
  rig.controlFile(fields);
  // The reader itself does not fail: it creates the file empty and reads speed 0. The error comes
  // from the port's open, after the open string was stored.
  EXPECT_EQ(rig.run(), err::BadFileName);
  EXPECT_EQ(rig.door.state.portSpec, "COM2: 0,N,8,1");
  EXPECT_EQ(rig.fp.files.files["C:\\BBS\\CALLER.TXT"], "");
}

TEST(StartUp, AnsiCallerGetsColoursBeforeTheLog) {
  StartUpRig rig;
  ControlFields fields;
  fields.bbsType = "RBBS";
  rig.controlFile(fields);
  rig.fp.files.files["C:\\BBS\\CALLER.TXT"] = "1\r\n2\r\n3\r\n4\r\n2400 BAUD,N,8,1\r\n";
  ASSERT_EQ(rig.run(), 0);
  EXPECT_EQ(rig.door.state.screenMode, "ANSI");
  EXPECT_EQ(rig.door.colours.red, "\x1b[0;1;31;40m");
  // Lines 7 and 8 are missing: the name is a lone blank, trimmed away.
  EXPECT_EQ(rig.door.state.callerName, "");
}

// Each value differs from a served type by capitals, a leading blank, an extra character or a dot,
// or is another word or empty. The comparison is exact apart from trailing padding.
class StartUpUnknownType : public ::testing::TestWithParam<const char*> {};

TEST_P(StartUpUnknownType, ShowsItLocallyLogsOneLineAndEnds) {
  StartUpRig rig;
  ControlFields fields;
  fields.bbsType = GetParam();
  rig.controlFile(fields);
  EXPECT_EQ(rig.run(), -1);
  // Ends through the flow's own return to the BBS, once, and not by an error number.
  EXPECT_EQ(rig.flow.returns, 1);
  EXPECT_NE(rig.fp.console.screen.find("Unknown user data for BBS"), std::string::npos);
  EXPECT_FALSE(rig.channels.isOpen(ModemChannel));
  // The whole log is compared: no separator and no caller group is written for a type that has no
  // reader.
  EXPECT_EQ(rig.log(), std::string("# ") + kStamp + " Unknown user data for BBS\r\n");
  EXPECT_EQ(rig.fp.serial.com[1]->opens, 0);
  // Where the BBS runs the door without a console, the sysop's report is the only word of it.
  ASSERT_EQ(rig.fp.diagnostics.lines.size(), 1u);
  // The text is cut to 36 characters, the width of the field in the record, and control bytes are
  // made visible in the report.
  EXPECT_EQ(rig.fp.diagnostics.lines[0],
            "bbsType \"" + visibleControlBytes(std::string(GetParam()).substr(0, 36)) +
                "\" in QUORVINE.CTL names no caller-data format (OPUS, WILDCAT, RBBS, DOORSYS, "
                "DOOR32)");
}

INSTANTIATE_TEST_SUITE_P(Cases, StartUpUnknownType,
                         ::testing::Values("opus", " OPUS", "Wildcat", "RBBS2", "PCBOARD", "",
                                           "DOOR.SYS", "doorsys", "Door32"));

// The two drop files of today's BBSes, chosen by their bbsType like the others.
TEST(StartUp, DoorSysCallerOpensThePortAtItsSpeed) {
  StartUpRig rig;
  ControlFields fields;
  fields.bbsType = "DOORSYS";
  rig.controlFile(fields);
  std::string doorSys = "COM2:\n9600\n8\n1\n9600\nY\nN\nY\nY\nJOHN SMITH \n";
  for (int line = 11; line <= 19; ++line) doorSys += "x\n";
  rig.fp.files.files["C:\\BBS\\CALLER.TXT"] = doorSys + "GR\n";
  ASSERT_EQ(rig.run(), 0);
  EXPECT_EQ(rig.door.state.callerName, "JOHN SMITH");
  EXPECT_EQ(rig.door.state.portSpec, "COM2:9600,N,8,1");
  EXPECT_EQ(rig.door.colours.red, "\x1b[0;1;31;40m");
  EXPECT_NE(rig.log().find("  calling at 9600 baud.\r\n"), std::string::npos);
}

TEST(StartUp, Door32CallerNamesTheLineBeforeThePortOpens) {
  StartUpRig rig;
  ControlFields fields;
  fields.bbsType = "DOOR32";
  rig.controlFile(fields);
  rig.fp.files.files["C:\\BBS\\CALLER.TXT"] =
      "2\n6\n38400\nSynchronet 3.20\n1\nJOHN SMITH\nJOHNNY\n60\n45\n1\n1\n";
  ASSERT_EQ(rig.run(), 0);
  // The rename is what ties COM2 to the caller's connection: type 2 and descriptor 6 become
  // "telnet:6". It has to be done before the open, which goes through the port's entry.
  EXPECT_EQ(rig.fp.serial.renamed[1], "telnet:6");
  EXPECT_EQ(rig.fp.serial.com[1]->opens, 1);
  EXPECT_EQ(rig.door.state.portSpec, "COM2:38400,N,8,1");
  EXPECT_EQ(rig.door.state.screenMode, "ANSI");
  EXPECT_NE(rig.log().find("  Caller JOHN SMITH\r\n"), std::string::npos);
}

TEST(StartUp, Door32LocalSessionIsDeviceUnavailableBeforeAnyPortIsTouched) {
  StartUpRig rig;
  ControlFields fields;
  fields.bbsType = "DOOR32";
  rig.controlFile(fields);
  rig.fp.files.files["C:\\BBS\\CALLER.TXT"] = "0\n0\n0\nBBS\n1\nSYSOP\nSYSOP\n255\n60\n1\n1\n";
  EXPECT_EQ(rig.run(), err::DeviceUnavailable);
  // Line type 0 is refused while the file is being read, so the port's entry keeps its state and
  // the open is never reached.
  EXPECT_EQ(rig.fp.serial.renamed[1], "");
  EXPECT_EQ(rig.fp.serial.com[1]->opens, 0);
  EXPECT_TRUE(rig.channels.isOpen(LogFile)) << "the trap's entry still has its log";
}

// The error file lives in the log directory: the sysop's reports may go there from the moment
// the control file has named it, even when the log itself then fails to open.
TEST(StartUp, TellsTheDiagnosticsTheLogDirectoryOnceTheControlFileIsRead) {
  for (const char* logDir : {"C:\\LOGS\\", "X:\\NOLOGS\\"}) {
    StartUpRig rig;
    // A marker value, since an empty log directory is valid and could not be told from one that
    // was never set.
    rig.fp.diagnostics.logDir = "untouched";
    ControlFields fields;
    fields.logDir = logDir;
    rig.controlFile(fields);
    rig.fp.files.files["C:\\BBS\\CALLER.TXT"] = wildcatFile("JANE", "2400");
    // The result is ignored on purpose: the second directory does not exist, so that run fails at
    // the log, and the directory must have been passed on even so.
    rig.run();
    EXPECT_EQ(rig.fp.diagnostics.logDir, logDir);
  }
  StartUpRig missing;
  missing.fp.diagnostics.logDir = "untouched";
  EXPECT_EQ(missing.run(), err::FileNotFound);
  EXPECT_EQ(missing.fp.diagnostics.logDir, "untouched") << "no control file, no log directory";
}

TEST(StartUp, KeepsTheCallerSpeedWhenTheLockedSpeedRunsThePort) {
  for (const char* locked : {"NO", "19200"}) {
    StartUpRig rig;
    ControlFields fields;
    fields.lockedSpeed = locked;
    rig.controlFile(fields);
    rig.fp.files.files["C:\\BBS\\CALLER.TXT"] = wildcatFile("JANE", "2400");
    ASSERT_EQ(rig.run(), 0);
    // Both speeds are needed after start-up: callerSpeed stays what the caller's file said, while
    // connectSpeed follows the locked speed when there is one.
    EXPECT_EQ(rig.door.state.callerSpeed, "2400");
    EXPECT_EQ(rig.door.state.connectSpeed, std::string(locked) == "NO" ? "2400" : locked);
  }
}

// A file system that notes the openingControlFile flag at each of the control file's opens.
class FlagSpyFiles : public testing::FakeFileSystem {
 public:
  void checkReadable(std::string_view path) override {
    flags.push_back(state->openingControlFile);
    // Calls the base class's readFile by its qualified name. A plain call would reach the override
    // below and note the flag twice for a single open.
    FakeFileSystem::readFile(path, 0);
  }
  std::string readFile(std::string_view path, size_t limit) override {
    flags.push_back(state->openingControlFile);
    return FakeFileSystem::readFile(path, limit);
  }
  // Has to be set before the first open, as both overrides use it unchecked. It cannot be passed
  // in at construction because the door that owns the state is built on the platform that holds
  // these files.
  const DoorState* state = nullptr;
  std::vector<std::string> flags;
};

TEST(StartUp, OpeningControlFileIsYesAcrossBothOpensOnly) {
  testing::FakePlatform fp;
  FlagSpyFiles files;
  files.directories.insert("C:\\BBS");
  // Built by hand so that the spy takes the place of the fake's own file system; the other
  // services are the fake platform's.
  Platform platform{fp.clock,  files,      fp.console,     fp.serial, fp.processes,
                    fp.waiter, fp.signals, fp.diagnostics, ""};
  testing::RecordingFlow flow;
  Channels channels(platform, [&] { flow.checkEvents(); });
  Door door(platform, channels, flow);
  files.state = &door.state;
  files.files["QUORVINE.CTL"] = ControlFields{}.record();
  files.files["C:\\BBS\\CALLER.TXT"] = wildcatFile("JANE", "2400");

  startUp(door);
  // The control file twice, then the caller file, read after the flag went back to "no".
  EXPECT_EQ(files.flags, (std::vector<std::string>{"yes", "yes", "no"}));
  EXPECT_EQ(door.state.openingControlFile, "no");
}

// A flow whose hot key fires at the n-th step boundary.
class HotKeyFlow : public testing::RecordingFlow {
 public:
  // Counts as the base flow would and ends the run when the count reaches firesAt. The count is at
  // least 1 when compared, so the default of 0 never fires.
  void checkEvents() override {
    if (++eventChecks == firesAt) returnToBbs();
  }
  int firesAt = 0;
};

TEST(StartUp, HotKeyIsActedOnBetweenTheSteps) {
  int boundaries = 0;
  {
    StartUpRig rig;
    rig.controlFile({});
    rig.fp.files.files["C:\\BBS\\CALLER.TXT"] = wildcatFile("JANE", "2400");
    ASSERT_EQ(rig.run(), 0);
    // An undisturbed run counts the boundaries, so the test keeps finding the last one when steps
    // are added to start-up.
    boundaries = rig.flow.eventChecks;
  }
  // Guards against a run with hardly any checks, in which the first and the last boundary would
  // say little about the steps between them.
  ASSERT_GT(boundaries, 12);
  for (int firesAt : {1, boundaries}) {
    // Put together without the rig, whose flow is a plain RecordingFlow and could not fire a hot
    // key.
    testing::FakePlatform fp;
    fp.files.directories.insert("C:\\BBS");
    fp.files.files["QUORVINE.CTL"] = ControlFields{}.record();
    fp.files.files["C:\\BBS\\CALLER.TXT"] = wildcatFile("JANE", "2400");
    HotKeyFlow flow;
    flow.firesAt = firesAt;
    Channels channels(fp.platform, [&] { flow.checkEvents(); });
    Door door(fp.platform, channels, flow);
    EXPECT_THROW(startUp(door), ProcessEnded);
    if (firesAt == 1) {
      EXPECT_EQ(door.state.controlPath, "") << "nothing done before the first boundary";
    } else {
      // A hot key at the last check must still leave the port unopened, so no check may come
      // between opening the port and the end of start-up.
      EXPECT_FALSE(channels.isOpen(ModemChannel)) << "the last boundary comes before the port";
      EXPECT_EQ(fp.serial.com[1]->opens, 0);
    }
  }
}

}  // namespace
}  // namespace quorvine
