// The banner and the finding of the control file: the first bytes each side sees.

#include <gtest/gtest.h>

#include <ostream>

#include "tests/e2e/DemoNode.h"
#include "tests/e2e/ExpectedScreens.h"
#include "tests/e2e/Harness.h"
#include "tests/e2e/LogPatterns.h"

namespace e2e {
namespace {

TEST(Banner, PlainCallerSeesBannerAndIntroductionWithItsOwnLineEnds) {
  DemoNode node;
  node.writeControl();
  DoorProcess door(node.options());

  // Both sides are awaited before either transcript is taken, since one channel can reach the
  // prompt ahead of the other.
  door.waitFor(Side::Modem, "Select: ");
  door.waitFor(Side::Console, "Select: ");
  const std::string modem = door.transcript(Side::Modem);
  const std::string notice = rightsNoticeIn(modem);
  EXPECT_FALSE(notice.empty());
  // The notice is taken from the door's own output and put back into the expected screen, so it
  // has to be plain text on one line; otherwise stray colours or line ends inside it would match
  // themselves.
  EXPECT_EQ(notice.find_first_of("\x1b\r\n"), std::string::npos);

  DualScreen expected;  // plain colours: every colour item is empty
  showBanner(expected, notice);
  showIntroduction(expected);
  askContinue(expected);
  EXPECT_EQ(escapeBytes(modem), escapeBytes(expected.modem.bytes()));
  EXPECT_EQ(escapeBytes(withoutDisplayControls(door.transcript(Side::Console))),
            escapeBytes(expected.console.bytes()));

  door.send(Side::Modem, "N");
  EXPECT_EQ(door.waitExit(), 0);
  // The answer is echoed with each side's own line end: CR for the caller, CR LF on the console.
  // The console's expected text also has a real line break after the escaped one, the form
  // escapeBytes gives.
  EXPECT_EQ(escapeBytes(door.rest(Side::Modem)), "N\\r");
  EXPECT_EQ(escapeBytes(withoutDisplayControls(door.rest(Side::Console))), "N\\r\\n\n");
}

struct ControlName {
  const char* onDisk;    // where the control file is written, in the node directory
  const char* argument;  // the command line's control path, relative to the node directory
};

// GoogleTest finds this by the argument's namespace and uses it to name the case in a failure,
// instead of dumping the struct's bytes.
void PrintTo(const ControlName& x, std::ostream* out) {
  *out << x.onDisk << " as " << x.argument;
}

class ControlFileIsFound : public ::testing::TestWithParam<ControlName> {};

TEST_P(ControlFileIsFound, WhateverTheCaseOfItsName) {
  DemoNode node;
  std::string onDisk = GetParam().onDisk;
  if (onDisk.find('/') != std::string::npos) {
    // Only the first directory of the path is made: "nodes/door.ctl" gives "nodes".
    std::string sub = node.path(onDisk.substr(0, onDisk.find('/')));
    ASSERT_EQ(system(("mkdir -p '" + sub + "'").c_str()), 0);
  }
  node.writeControl(node.path(onDisk));
  DoorOptions options = node.options();
  // An empty argument leaves the arguments from node.options() alone, so the door has to find its
  // default name.
  if (*GetParam().argument) options.args = {GetParam().argument};
  DoorProcess door(options);

  door.waitFor(Side::Modem, "   Reelfetch");
  door.waitFor(Side::Modem, "Select: ");
  door.send(Side::Modem, "n");
  EXPECT_EQ(door.waitExit(), 0);
}

// Between them the cases differ in the file name, in the directory name and in both directions.
// Node7.CTL is mixed on disk, so turning the argument into all capitals or all small letters would
// not find it.
INSTANTIATE_TEST_SUITE_P(Names, ControlFileIsFound,
                         ::testing::Values(ControlName{"quorvine.ctl",
                                                       ""},  // the default QUORVINE.CTL
                                           ControlName{"door.ctl", "Door.Ctl"},
                                           ControlName{"nodes/door.ctl", "Nodes/DOOR.ctl"},
                                           ControlName{"Node7.CTL", "node7.ctl"}));

// No control file is written here. The door still exits with 0, so the message on the console is
// what tells this run from a good one.
TEST(Banner, MissingControlFileIsNamedInCapitalsOnTheConsoleOnly) {
  DemoNode node;
  DoorOptions options = node.options();
  options.args = {"nothere.ctl"};
  DoorProcess door(options);

  EXPECT_EQ(door.waitExit(), 0);
  std::string console = withoutDisplayControls(door.transcript(Side::Console));
  EXPECT_NE(console.find("NOTHERE.CTL not found, correct format = QUORVINE [path]{name}.CTL"),
            std::string::npos)
      << escapeBytes(console);
  EXPECT_EQ(door.transcript(Side::Modem), "");
  // Both spellings are checked because the door prints the name in capitals but was given it in
  // small letters, and might create either.
  EXPECT_FALSE(fileExists(node.path("nothere.ctl")));
  EXPECT_FALSE(fileExists(node.path("NOTHERE.CTL")));
  EXPECT_FALSE(fileExists(node.fields.logDir + "quorvine.log"));
}

TEST(Banner, BbsTypeInSmallLettersIsRefusedOnTheConsoleWithOneLogLine) {
  DemoNode node;
  // The type is matched by case, unlike the control file's name: "OPUS" is accepted, "opus" is
  // not.
  node.fields.bbsType = "opus";
  node.writeControl();
  DoorProcess door(node.options());

  EXPECT_EQ(door.waitExit(), 0);
  std::string console = withoutDisplayControls(door.transcript(Side::Console));
  EXPECT_NE(console.find("Unknown user data for BBS"), std::string::npos) << escapeBytes(console);
  EXPECT_EQ(door.transcript(Side::Modem), "");
  auto lines = node.logLines();
  // An ASSERT, because lines[0] below must exist. The refusal stands alone in the log, without the
  // separator and caller lines of a normal call.
  ASSERT_EQ(lines.size(), 1u) << escapeBytes(node.log());
  EXPECT_TRUE(isLogEntry(lines[0], "# ", " Unknown user data for BBS")) << lines[0];
}

}  // namespace
}  // namespace e2e
