// The caller's modem lines, through the preloaded modem-line simulator: DTR and RTS left on for
// the BBS, and a carrier or data-set-ready line that goes away.

#include <gtest/gtest.h>

#include <ostream>

#include "tests/e2e/DemoNode.h"
#include "tests/e2e/Harness.h"
#include "tests/e2e/LogPatterns.h"
#include "tests/e2e/ModemLines.h"
#include "tests/e2e/Screen.h"

namespace e2e {
namespace {

struct Ending {
  const char* label;
  bool controlFile;  // without one, the port named by the control file is not known
  Side side;
  const char* key;
  int linesAfter;  // DTR and RTS on the caller's line after the door has ended
};

void PrintTo(const Ending& x, std::ostream* out) {
  *out << x.label;
}

class LinesAtExit : public ::testing::TestWithParam<Ending> {};

TEST_P(LinesAtExit, AreRaisedOnThePortTheControlFileNames) {
  DemoNode node;
  if (GetParam().controlFile) node.writeControl();
  DoorOptions options = node.options();
  options.modemSimState = node.path("lines");
  setModemLines(options.modemSimState, 1, 1, 1);
  DoorProcess door(options);

  if (GetParam().controlFile) {
    door.waitFor(Side::Modem, "Select: ");
    EXPECT_EQ(readModemLines(options.modemSimState)["dtr"], 1);
    door.send(GetParam().side, GetParam().key);
  }
  EXPECT_EQ(door.waitExit(), 0);
  auto lines = readModemLines(options.modemSimState);
  EXPECT_EQ(lines["dtr"], GetParam().linesAfter);
  EXPECT_EQ(lines["rts"], GetParam().linesAfter);
}

INSTANTIATE_TEST_SUITE_P(Endings, LinesAtExit,
                         ::testing::Values(Ending{"Quit", true, Side::Modem, "N", 1},
                                           Ending{"HotKey", true, Side::Console, "\x1b[21~", 1},
                                           // COM1's lines are raised: COM2 stays untouched
                                           Ending{"NoControlFile", false, Side::Modem, "", 0}),
                         [](const auto& info) { return info.param.label; });

TEST(ModemLines, CarrierLostWhileEchoingIsReportedOnTheConsoleOnly) {
  DemoNode node;
  node.fields.commParams = "N,8,1,CD300";
  node.writeControl();
  DoorOptions options = node.options();
  options.modemSimState = node.path("lines");
  options.stderrFile = node.path("stderr");  // the console shows the door's own lines alone
  setModemLines(options.modemSimState, 1, 1, 1);
  DoorProcess door(options);

  door.waitFor(Side::Modem, "Select: ");
  door.waitFor(Side::Console, "Select: ");
  setModemLines(options.modemSimState, 1, 1, 0);
  door.send(Side::Console, "Y");
  EXPECT_EQ(door.waitExit(), 0);

  EXPECT_EQ(escapeBytes(withoutDisplayControls(door.rest(Side::Console))),
            escapeBytes("Y\r\nLOST CARRIER--- Returning to BBS...\r\n"));
  EXPECT_EQ(escapeBytes(door.rest(Side::Modem)), "");
  auto lines = node.logLines();
  ASSERT_EQ(lines.size(), 5u) << escapeBytes(node.log());
  EXPECT_TRUE(isLogEntry(lines[4], "* ", "  LOST CARRIER--- Returning to BBS...")) << lines[4];
}

TEST(ModemLines, DataSetNotReadyAtTheOpenIsALostCarrier) {
  DemoNode node;
  node.fields.commParams = "N,8,1,OP300";
  node.writeControl();
  DoorOptions options = node.options();
  options.modemSimState = node.path("lines");
  options.stderrFile = node.path("stderr");  // the console shows the door's own lines alone
  setModemLines(options.modemSimState, 1, 0, 1);
  DoorProcess door(options);

  EXPECT_EQ(door.waitExit(), 0);
  EXPECT_EQ(escapeBytes(withoutDisplayControls(door.transcript(Side::Console))),
            escapeBytes("LOST CARRIER--- Returning to BBS...\r\n"));
  EXPECT_EQ(door.transcript(Side::Modem), "");
  auto lines = node.logLines();
  ASSERT_EQ(lines.size(), 5u) << escapeBytes(node.log());
  EXPECT_TRUE(isLogEntry(lines[4], "* ", "  LOST CARRIER--- Returning to BBS...")) << lines[4];
}

}  // namespace
}  // namespace e2e
