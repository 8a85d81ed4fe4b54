// Only the caller's port: the device table's forms apply to the port they are set for, the
// exit touches no device before a control file has named one, and a pseudo-terminal takes
// whatever speed the caller file gives. A port name other than COM1: or COM2: is among the
// errors at the start (start_up_errors_test.cpp).

#include <gtest/gtest.h>
#include <termios.h>

#include <cstring>
#include <ostream>

#include "tests/e2e/DemoNode.h"
#include "tests/e2e/Harness.h"
#include "tests/e2e/LogPatterns.h"
#include "tests/e2e/Screen.h"

namespace e2e {
namespace {

const char* const kF10 = "\x1b[21~";

bool sameTermios(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && cfgetospeed(&a) == cfgetospeed(&b) &&
         std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// Without a control file the door knows no caller's port: COM1's device, a pseudo-terminal that
// drops DTR at its last close, is not opened, programmed or raised.
TEST(CallerPort, WithoutAControlFileNoDeviceIsTouched) {
  DemoNode node;
  Pty com1;
  termios hangUpOnClose{};
  ASSERT_EQ(tcgetattr(com1.slave(), &hangUpOnClose), 0);
  hangUpOnClose.c_cflag |= HUPCL;
  cfsetospeed(&hangUpOnClose, B9600);
  ASSERT_EQ(tcsetattr(com1.slave(), TCSANOW, &hangUpOnClose), 0);
  termios before{};
  ASSERT_EQ(tcgetattr(com1.slave(), &before), 0);

  DoorOptions options = node.options();
  options.args = {"missing.ctl"};
  options.env.push_back({"QUORVINE_COM1", com1.slavePath()});
  DoorProcess door(options);
  door.waitFor(Side::Console, "MISSING.CTL not found");
  EXPECT_EQ(door.waitExit(), 0);
  termios after{};
  ASSERT_EQ(tcgetattr(com1.slave(), &after), 0);
  EXPECT_TRUE(sameTermios(after, before)) << "COM1's terminal was changed";
  EXPECT_NE(after.c_cflag & HUPCL, 0u);
}

// A node whose caller is on COM2 keeps its local console and the hot key, although COM1 is the
// door's standard input and output for the BBS's other nodes.
TEST(CallerPort, StdioOnComOneLeavesAComTwoCallerTheConsoleAndTheHotKey) {
  DemoNode node;
  node.writeControl();
  DoorOptions options = node.options();
  options.env.push_back({"QUORVINE_COM1", "stdio"});
  DoorProcess door(options);
  door.waitFor(Side::Modem, "Select: ");
  door.waitFor(Side::Console, "Select: ");
  EXPECT_NE(door.transcript(Side::Console).find("Reelfetch"), std::string::npos);
  door.send(Side::Console, kF10);
  EXPECT_EQ(door.waitExit(), 0);
  auto lines = node.logLines();
  ASSERT_EQ(lines.size(), 4u) << "the hot key ends the run without a line: "
                              << escapeBytes(node.log());
}

// The console is the COM2 caller's node's from the moment the control file names the port,
// before the caller's line is opened: a reaction at start-up is shown there and waits for the
// sysop's key.
TEST(CallerPort, StdioOnComOneLeavesAComTwoNodeItsConsoleFromTheStart) {
  DemoNode node;
  node.fields.callerDataPath = node.path("no-such-caller.txt");
  node.writeControl();
  DoorOptions options = node.options();
  options.env.push_back({"QUORVINE_COM1", "stdio"});
  DoorProcess door(options);
  door.waitFor(Side::Console, " is not available for download!");
  door.waitFor(Side::Console, "THE NIGHT OWL BBS ...\r\n");
  EXPECT_FALSE(door.exited()) << "the reaction waits for the sysop's key";
  door.send(Side::Console, "x");
  EXPECT_EQ(door.waitExit(), 0);
}

// Today's modems report 38400 to 230400 and speeds in between; on a pseudo-terminal, where the
// rate means nothing, every one is taken, logged as the caller file wrote it, and a rate with a
// termios constant is what the line is set to.
struct RateCase {
  const char* callerSpeed;
  const char* lockedSpeed;
  speed_t programmed;  // B0: the line's rate is left as it was
};

void PrintTo(const RateCase& rate, std::ostream* out) {
  *out << rate.callerSpeed << " locked " << rate.lockedSpeed;
}

class PseudoTerminalRates : public ::testing::TestWithParam<RateCase> {};

TEST_P(PseudoTerminalRates, AreTakenAndLoggedAsWritten) {
  const RateCase& rate = GetParam();
  DemoNode node;
  node.fields.lockedSpeed = rate.lockedSpeed;
  node.writeWildcatCaller("JOHN Q PUBLIC", rate.callerSpeed, false);
  node.writeControl();
  DoorProcess door(node.options());
  door.waitFor(Side::Modem, "Select: ");
  termios line{};
  ASSERT_EQ(tcgetattr(door.modemPty()->slave(), &line), 0);
  EXPECT_EQ(cfgetospeed(&line), rate.programmed == B0 ? speed_t{B38400} : rate.programmed);
  door.send(Side::Console, kF10);
  EXPECT_EQ(door.waitExit(), 0);
  auto lines = node.logLines();
  ASSERT_EQ(lines.size(), 4u) << escapeBytes(node.log());
  EXPECT_TRUE(
      isLogEntry(lines[3], "# ", std::string("  calling at ") + rate.callerSpeed + " baud."))
      << lines[3];
}

INSTANTIATE_TEST_SUITE_P(
    Speeds, PseudoTerminalRates,
    ::testing::Values(RateCase{"38400", "NO", B38400}, RateCase{"57600", "NO", B57600},
                      RateCase{"115200", "NO", B115200}, RateCase{"230400", "NO", B230400},
                      RateCase{"31200", "NO", B0}, RateCase{"2400", "57600", B57600},
                      RateCase{"33600", "115200", B115200}),
    [](const auto& info) {
      return std::string("Caller") + info.param.callerSpeed + "Locked" + info.param.lockedSpeed;
    });

}  // namespace
}  // namespace e2e
