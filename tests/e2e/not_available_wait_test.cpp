// The not-available notice waits for a key without a timeout of its own, but it must not keep
// a node for good when no key can come: the caller has gone (a watched carrier that stays off),
// or only the sysop's console is there and nobody presses anything.

#include <gtest/gtest.h>

#include "tests/e2e/CallerPlay.h"
#include "tests/e2e/DemoNode.h"
#include "tests/e2e/Harness.h"
#include "tests/e2e/LogPatterns.h"
#include "tests/e2e/ModemLines.h"

namespace e2e {
namespace {

// The modem is never opened: the caller file is missing. The console is there, but the sysop
// is away: the wait ends at the latest after the keyboard timeout's 180 seconds (under a clock
// a hundred times as fast, well inside the deadline).
TEST(NotAvailableWait, WithOnlyAnUnwatchedConsoleEndsAfterTheTimeout) {
  DemoNode node;
  node.fields.callerDataPath = node.path("missing.txt");
  node.writeControl();
  DoorOptions options = node.options();
  options.wrapper = {"faketime", "-f", "+0 x100"};
  DoorProcess door(options);
  door.waitFor(Side::Console, " ...\r\n");
  EXPECT_EQ(door.waitExit(Seconds(30)), 0);
  auto lines = node.logLines();
  ASSERT_EQ(lines.size(), 1u) << escapeBytes(node.log());
  EXPECT_TRUE(isLogEntry(lines[0], "@ ", " Tried to download !")) << lines[0];
}

// With CD1000 the door notices a hang-up within a second: the untimed wait ends with it
// instead of keeping the node for the three minutes of the timeout.
TEST(NotAvailableWait, EndsWhenTheWatchedCarrierStaysOff) {
  DemoNode node;
  node.makeTape({{"GAME.ZIP", "the game"}});
  node.fields.commParams = "N,8,1,CD1000";
  node.writeControl();
  DoorOptions options = node.options();
  options.modemSimState = node.path("lines");
  setModemLines(options.modemSimState, 1, 1, 1);
  DoorProcess door(options);

  playToConfirmation(door, "z", "OTHER.ZIP");
  door.send(Side::Modem, "Y");
  door.waitFor(Side::Modem, "THE NIGHT OWL BBS ...\r", Seconds(30));
  setModemLines(options.modemSimState, 1, 1, 0);
  // Far below the 180 seconds that would end the wait otherwise.
  EXPECT_EQ(door.waitExit(Seconds(30)), 0);
  auto lines = node.logLines();
  ASSERT_EQ(lines.size(), 5u) << escapeBytes(node.log());
  EXPECT_TRUE(isLogEntry(lines[4], "@ ", " Tried to download OTHER.ZIP!")) << lines[4];
}

}  // namespace
}  // namespace e2e
