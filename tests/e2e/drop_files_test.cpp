// The drop files of today's BBSes, written here from their formats as those BBSes write them
// (LF-only from Linux BBSes, CR LF from DOS ones, mixed), each read as its BBS meant it: the
// caller's name and speed in the log's caller group, the port's speed, colours or none.

#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "tests/e2e/DemoNode.h"
#include "tests/e2e/ExpectedScreens.h"
#include "tests/e2e/Harness.h"
#include "tests/e2e/LogPatterns.h"
#include "tests/e2e/Pty.h"
#include "tests/support/DropFiles.h"

namespace e2e {
namespace {

using dropfiles::doorSysLines;
using dropfiles::opusRecord;
using dropfiles::textFile;

// DORINFO1.DEF, the RBBS drop file most BBSes still write: line 5 is the speed line.
std::vector<std::string> dorinfo(const std::string& speedLine, const std::string& graphics) {
  return {"THE NIGHT OWL BBS", "SYSOP",  "",   "COM2", speedLine, "0", "ALICE", "SMITH",
          "Springfield, USA",  graphics, "30", "59"};
}

// CALLINFO.BBS, Wildcat's: the name on line 1, COLOR or MONO on line 6, the speed on line 31.
std::vector<std::string> callinfo(const std::string& name, const std::string& colour,
                                  const std::string& speed) {
  std::vector<std::string> lines = {name, "Springfield, USA", "555-1212", "", "2", colour,
                                    "30", "12-21-26",         "",         ""};
  lines.resize(30, "0");
  lines.push_back(speed);
  lines.resize(40, "");
  return lines;
}

struct DropFile {
  const char* label;
  const char* bbsType;
  const char* fileName;
  std::string bytes;
  const char* lockedSpeed;
  const char* callerText;  // after the caller line's stamp
  const char* speedText;   // after the speed line's stamp
  speed_t portSpeed;
  bool ansi;
};

void PrintTo(const DropFile& x, std::ostream* out) {
  *out << x.label;
}

class TodaysDropFile : public ::testing::TestWithParam<DropFile> {};

TEST_P(TodaysDropFile, IsReadAsItsBbsMeantIt) {
  const auto& c = GetParam();
  DemoNode node;
  node.fields.bbsType = c.bbsType;
  node.fields.callerDataPath = node.path(c.fileName);
  node.fields.lockedSpeed = c.lockedSpeed;
  std::ofstream(node.fields.callerDataPath, std::ios::binary) << c.bytes;
  node.writeControl();
  DoorOptions options = node.options();
  options.stderrFile = node.path("stderr");
  DoorProcess door(options);

  door.waitFor(Side::Modem, "Select: ");
  termios line{};
  ASSERT_EQ(tcgetattr(door.modemPty()->slave(), &line), 0);
  EXPECT_EQ(cfgetospeed(&line), c.portSpeed);
  const bool coloured = door.transcript(Side::Modem).find("\x1b[") != std::string::npos;
  EXPECT_EQ(coloured, c.ansi);
  door.send(Side::Modem, "N");
  EXPECT_EQ(door.waitExit(), 0);

  auto lines = node.logLines();
  ASSERT_EQ(lines.size(), 4u) << escapeBytes(node.log()) << readFile(options.stderrFile);
  EXPECT_TRUE(isLogEntry(lines[2], "@#", c.callerText)) << escapeBytes(lines[2]);
  EXPECT_TRUE(isLogEntry(lines[3], "# ", c.speedText)) << escapeBytes(lines[3]);
  EXPECT_EQ(readFile(options.stderrFile), "");
}

INSTANTIATE_TEST_SUITE_P(
    Bbses, TodaysDropFile,
    ::testing::Values(
        DropFile{"DorinfoLfOnly", "RBBS", "DORINFO1.DEF",
                 textFile(dorinfo("9600 BAUD,N,8,1", "1"), "\n"), "NO", "  Caller ALICE SMITH",
                 "  calling at 9600 baud.", B9600, true},
        DropFile{"DorinfoReliableSpeed", "RBBS", "DORINFO1.DEF",
                 textFile(dorinfo("19200 BAUD-R,N,8,1", "0"), "\r\n"), "NO", "  Caller ALICE SMITH",
                 "  calling at 19200 baud.", B19200, false},
        // A bare speed as ENiGMA and x84 write it, and the same locked at the port.
        DropFile{"DorinfoBareSpeed", "RBBS", "dorinfo1.def", textFile(dorinfo("57600", "0"), "\n"),
                 "NO", "  Caller ALICE SMITH", "  calling at 57600 baud.", B57600, false},
        DropFile{"DorinfoBareSpeedLocked", "RBBS", "dorinfo1.def",
                 textFile(dorinfo("57600", "0"), "\n"), "19200", "  Caller ALICE SMITH",
                 "  calling at 57600 baud.", B19200, false},
        DropFile{"DorinfoMixedLineEnds", "RBBS", "DORINFO1.DEF",
                 textFile({"THE NIGHT OWL BBS", "SYSOP", ""}, "\r\n") +
                     textFile({"COM2", "2400 BAUD,N,8,1", "0"}, "\n") +
                     textFile({"ALICE", "SMITH", "Springfield, USA"}, "\r") +
                     textFile({"0", "30"}, "\r\n"),
                 "NO", "  Caller ALICE SMITH", "  calling at 2400 baud.", B2400, false},
        DropFile{"CallinfoLfOnly", "WILDCAT", "CALLINFO.BBS",
                 textFile(callinfo("JOHN Q PUBLIC", "COLOR", "9600"), "\n"), "NO",
                 "  Caller JOHN Q PUBLIC", "  calling at 9600 baud.", B9600, true},
        DropFile{"CallinfoMixedLineEnds", "WILDCAT", "CALLINFO.BBS",
                 textFile({"JOHN Q PUBLIC", "X", "X", "X", "X"}, "\r\n") + "MONO\r" +
                     textFile(std::vector<std::string>(24, "0"), "\n") + "1200\r\n",
                 "NO", "  Caller JOHN Q PUBLIC", "  calling at 1200 baud.", B1200, false},
        DropFile{"OpusZeroPaddedName", "OPUS", "USERINFO.DAT",
                 opusRecord("JANE DOE", 240, 4800, 1083, '\0'), "NO", "  Caller JANE DOE",
                 "  calling at  4800 baud.", B4800, true},
        DropFile{"DoorSysLongLfOnly", "DOORSYS", "door.sys",
                 textFile(doorSysLines("ALICE SMITH", "19200", "GR", 52), "\n"), "NO",
                 "  Caller ALICE SMITH", "  calling at 19200 baud.", B19200, true},
        DropFile{"DoorSysShortCrLf", "DOORSYS", "DOOR.SYS",
                 textFile(doorSysLines("ALICE SMITH", "2400", "NG", 31), "\r\n"), "NO",
                 "  Caller ALICE SMITH", "  calling at 2400 baud.", B2400, false}),
    [](const auto& info) { return std::string(info.param.label); });

// ---- DOOR32.SYS: the drop file names the caller's line itself ----

std::string door32(const std::string& lineType, int descriptor, const std::string& name) {
  return textFile(dropfiles::door32Lines(lineType, std::to_string(descriptor), "38400", "1", name),
                  "\n");
}

// Reads a descriptor until `text` has come, for a caller's line that the harness does not relay.
std::string readUntil(int fd, const std::string& text) {
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (got.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, 100) != 1) continue;
    char buffer[512];
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) got.append(buffer, static_cast<size_t>(n));
  }
  return got;
}

// A BBS that hands the door its telnet connection: the device table's own entry for COM2 names
// nothing usable; the socket inherited as descriptor 5 and named in DOOR32.SYS is the line.
TEST(Door32Line, TheTelnetSocketItNamesIsTheCallersLine) {
  DemoNode node;
  node.fields.bbsType = "DOOR32";
  node.fields.callerDataPath = node.path("door32.sys");
  std::ofstream(node.fields.callerDataPath) << door32("2", 5, "ALICE SMITH");
  node.writeControl();
  DoorOptions options = node.options();
  options.mode = LineMode::telnetSocket;
  options.inheritedFd = 5;
  options.env.push_back({"QUORVINE_COM2", node.path("no-such-device")});
  DoorProcess door(options);
  door.waitFor(Side::Modem, "Select: ");
  door.send(Side::Modem, "N");
  EXPECT_EQ(door.waitExit(), 0);
  auto lines = node.logLines();
  ASSERT_EQ(lines.size(), 4u) << escapeBytes(node.log());
  EXPECT_TRUE(isLogEntry(lines[2], "@#", "  Caller ALICE SMITH")) << lines[2];
  EXPECT_TRUE(isLogEntry(lines[3], "# ", "  calling at 38400 baud.")) << lines[3];
}

// A BBS that hands the door its serial line already open (here a pseudo-terminal of the test's
// own, inherited under its number).
TEST(Door32Line, TheOpenSerialDeviceItNamesIsTheCallersLine) {
  Pty line;
  line.makeRaw();
  DemoNode node;
  node.fields.bbsType = "DOOR32";
  node.fields.callerDataPath = node.path("door32.sys");
  std::ofstream(node.fields.callerDataPath) << door32("1", line.slave(), "ALICE SMITH");
  node.writeControl();
  DoorOptions options = node.options();
  options.inherit = {line.slave()};
  options.env.push_back({"QUORVINE_COM2", node.path("no-such-device")});
  DoorProcess door(options);
  const std::string shown = readUntil(line.master(), "Select: ");
  ASSERT_NE(shown.find("Select: "), std::string::npos) << escapeBytes(shown);
  ASSERT_EQ(write(line.master(), "N", 1), 1);
  EXPECT_EQ(door.waitExit(), 0);
  EXPECT_EQ(door.transcript(Side::Modem), "") << "the device table's own COM2 is not used";
  auto lines = node.logLines();
  ASSERT_EQ(lines.size(), 4u) << escapeBytes(node.log());
  EXPECT_TRUE(isLogEntry(lines[2], "@#", "  Caller ALICE SMITH")) << lines[2];
}

// ---- DOOR32.SYS in the native set-up: the door started on the BBS's pseudo-terminal ----
// (QUORVINE_COM2=stdio, as native-door.sh sets it), with or without it as the controlling
// terminal. The terminal is the caller's as far as the door can tell: whatever the drop file
// names, nothing of the door's own (no local screen, no report) is written onto it.

DoorOptions nativeDoor32Options(DemoNode& node, const std::string& door32Text,
                                bool controllingTerminal) {
  node.fields.bbsType = "DOOR32";
  node.fields.callerDataPath = node.path("door32.sys");
  std::ofstream(node.fields.callerDataPath) << door32Text;
  node.writeControl();
  DoorOptions options = node.options();
  options.mode = LineMode::stdioTerminal;
  if (!controllingTerminal) options.wrapper = {"setsid", "-w"};
  return options;
}

class NativeDoor32 : public ::testing::TestWithParam<bool> {};

// The common set-up: the BBS passes the caller's socket and writes its number.
TEST_P(NativeDoor32, TheSocketTheBbsPassesIsTheCallersLine) {
  auto [doorEnd, callerEnd] = loopbackConnection();
  DemoNode node;
  DoorOptions options = nativeDoor32Options(node, door32("2", doorEnd, "ALICE SMITH"), GetParam());
  options.inherit = {doorEnd};
  DoorProcess door(options);
  close(doorEnd);
  const std::string shown = readUntil(callerEnd, "Select: ");
  ASSERT_NE(shown.find("Select: "), std::string::npos) << escapeBytes(shown);
  ASSERT_EQ(write(callerEnd, "N", 1), 1);
  EXPECT_EQ(door.waitExit(), 0);
  close(callerEnd);
  EXPECT_EQ(door.transcript(Side::Modem), "") << "nothing on the BBS's terminal";
  auto lines = node.logLines();
  ASSERT_EQ(lines.size(), 4u) << escapeBytes(node.log());
  EXPECT_TRUE(isLogEntry(lines[2], "@#", "  Caller ALICE SMITH")) << lines[2];
}

// A handle that is the BBS's own and was never passed: error 68, said in the error file, and
// not a byte of it on the terminal.
TEST_P(NativeDoor32, AHandleNotPassedIsReportedOffTheCallersLine) {
  DemoNode node;
  DoorOptions options = nativeDoor32Options(node, door32("2", 5, "ALICE SMITH"), GetParam());
  DoorProcess door(options);
  EXPECT_EQ(door.waitExit(), 0);
  EXPECT_EQ(door.transcript(Side::Modem), "") << escapeBytes(door.transcript(Side::Modem));
  const std::string errors = readFile(node.fields.logDir + "quorvine.err");
  EXPECT_NE(errors.find("error 68 (Device unavailable): telnet:5: descriptor 5 is not open"),
            std::string::npos)
      << errors;
  auto lines = node.logLines();
  ASSERT_EQ(lines.size(), 5u) << escapeBytes(node.log());
  EXPECT_TRUE(isLogEntry(lines[4], "* ", " Unknown ERROR  68 , Returning to BBS...")) << lines[4];
}

INSTANTIATE_TEST_SUITE_P(Terminals, NativeDoor32, ::testing::Bool(), [](const auto& info) {
  return std::string(info.param ? "WithControllingTerminal" : "WithoutControllingTerminal");
});

}  // namespace
}  // namespace e2e
