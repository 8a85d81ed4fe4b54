// Failures at start-up and at a prompt: the error trap's reactions as each side sees them, the
// log entry each one leaves, and the exit status.

#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>

#include <ostream>

#include "tests/e2e/DemoNode.h"
#include "tests/e2e/ExpectedScreens.h"
#include "tests/e2e/Harness.h"
#include "tests/e2e/LogPatterns.h"

namespace e2e {
namespace {

// Each test runs the real door as a process and judges it from outside, by the transcripts of
// console and modem, the log's lines and the exit status, which is 0 in each case here. The order
// of set-up matters: a test changes the node's fields, then writes the control file from them,
// then starts the door. The cases differ in how far the door got: a bad path leaves no log, a
// missing caller file leaves one line, and a signal at the prompt leaves the caller's group.
const char* const kPathNotFound =
    "Path not found to QUORVINE.CTL, correct format = QUORVINE [path]{name}.CTL";

struct MissingPath {
  const char* label;
  const char* controlArgument;  // empty: the default control file
  bool logDirMissing;
};

void PrintTo(const MissingPath& x, std::ostream* out) {
  *out << x.label;
}

class PathNotFound : public ::testing::TestWithParam<MissingPath> {};

TEST_P(PathNotFound, IsShownOnTheConsoleOnlyAndLeavesNoLog) {
  DemoNode node;
  if (GetParam().logDirMissing) node.fields.logDir = node.path("nologs/");
  node.writeControl();
  DoorOptions options = node.options();
  // An empty argument keeps the arguments that node.options() chose, so the log directory alone is
  // at fault in that case.
  if (*GetParam().controlArgument) options.args = {GetParam().controlArgument};
  DoorProcess door(options);

  EXPECT_EQ(door.waitExit(), 0);
  std::string console = withoutDisplayControls(door.transcript(Side::Console));
  EXPECT_NE(console.find(kPathNotFound), std::string::npos) << escapeBytes(console);
  EXPECT_EQ(door.transcript(Side::Modem), "");
  EXPECT_FALSE(fileExists(node.fields.logDir + "quorvine.log"));
  // With the log directory missing, this shows that the door did not create it to have somewhere
  // to write.
  EXPECT_FALSE(fileExists(node.path("nologs")));
}

INSTANTIATE_TEST_SUITE_P(Paths, PathNotFound,
                         ::testing::Values(MissingPath{"ControlDirectory", "nodir/quorvine.ctl",
                                                       false},
                                           MissingPath{"LogDirectory", "", true}),
                         [](const auto& info) { return info.param.label; });

TEST(ErrorTrap, MissingWildcatFileIsNotAvailableWithAnEmptyNameAndWaitsForAKey) {
  DemoNode node;
  node.fields.callerDataPath = node.path("nocaller.txt");
  node.writeControl();
  DoorOptions options = node.options();
  options.stderrFile = node.path("stderr");
  DoorProcess door(options);

  door.waitFor(Side::Console, "THE NIGHT OWL BBS ...\r\n");
  // The last line is already on the screen, so a door still running here is one waiting for the
  // key.
  EXPECT_FALSE(door.exited());
  // The caller's line is not open yet, so only the console has the reaction.
  DualScreen expected;
  notAvailable(expected, "", "THE NIGHT OWL BBS");
  EXPECT_EQ(escapeBytes(withoutDisplayControls(door.transcript(Side::Console))),
            escapeBytes(expected.console.bytes()));
  door.send(Side::Console, "x");
  EXPECT_EQ(door.waitExit(), 0);
  EXPECT_EQ(door.transcript(Side::Modem), "");

  auto lines = node.logLines();
  ASSERT_EQ(lines.size(), 1u) << escapeBytes(node.log());
  // The empty name leaves nothing between "download " and "!". There is no separator or caller
  // line before it.
  EXPECT_TRUE(isLogEntry(lines[0], "@ ", " Tried to download !")) << lines[0];
  // The screens say only "not available"; the sysop's report names the file and the reason.
  EXPECT_NE(readFile(options.stderrFile)
                .find("error 53 (File not found): open " + node.path("nocaller.txt") +
                      ": No such file or directory"),
            std::string::npos)
      << readFile(options.stderrFile);
}

class Termination : public ::testing::TestWithParam<int> {};

TEST_P(Termination, AtAPromptEndsCleanlyAndRestoresTheConsole) {
  DemoNode node;
  node.writeControl();
  termios before{};
  DoorProcess door(node.options());
  {
    // A fresh pseudo-terminal shows the state the console was in before the door took it.
    Pty fresh;
    tcgetattr(fresh.slave(), &before);
  }
  door.waitFor(Side::Modem, "Select: ");
  // Both sides must show the prompt first, or the signal could arrive during start-up, before
  // there is a changed console to restore.
  door.waitFor(Side::Console, "Select: ");
  door.signal(GetParam());
  EXPECT_EQ(door.waitExit(), 0);

  termios after{};
  ASSERT_EQ(tcgetattr(door.consolePty()->slave(), &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  auto lines = node.logLines();
  // Stops the test before lines[2] and lines[3] are read from a shorter log.
  ASSERT_GE(lines.size(), 4u) << escapeBytes(node.log());
  EXPECT_EQ(lines[0], kSeparator);
  EXPECT_TRUE(isLogEntry(lines[2], "@#", "  Caller JOHN Q PUBLIC")) << lines[2];
  EXPECT_TRUE(isLogEntry(lines[3], "# ", "  calling at 2400 baud.")) << lines[3];
}

INSTANTIATE_TEST_SUITE_P(Signals, Termination, ::testing::Values(SIGTERM, SIGHUP),
                         [](const auto& info) {
                           // A third signal would need its own name here, since GoogleTest wants
                           // unique names within a suite.
                           return info.param == SIGTERM ? "Term" : "Hangup";
                         });

}  // namespace
}  // namespace e2e
