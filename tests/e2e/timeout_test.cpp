// The keyboard timeout, under libfaketime so that the 180 seconds pass in under two.

#include <gtest/gtest.h>

#include "tests/e2e/CallerPlay.h"
#include "tests/e2e/DemoNode.h"
#include "tests/e2e/Harness.h"
#include "tests/e2e/LogPatterns.h"
#include "tests/e2e/Screen.h"

namespace e2e {
namespace {

// Each test leaves a prompt unanswered until the door gives up by itself, then checks its exit
// status, the text that followed the prompt and the last log entry.
TEST(KeyboardTimeout, AtTheContinuePromptSaysSoOnBothSidesAndLogsIt) {
  DemoNode node;
  node.writeControl();
  DoorOptions options = node.options();
  // The door's clock runs 100 times as fast, so 180 seconds of waiting take about 1.8 real ones.
  options.wrapper = {"faketime", "-f", "+0 x100"};
  DoorProcess door(options);

  door.waitFor(Side::Modem, "Select: ");
  // Both sides are read past the prompt first, since rest() is compared whole below and must hold
  // the timeout message alone.
  door.waitFor(Side::Console, "Select: ");
  EXPECT_EQ(door.waitExit(Seconds(20)), 0);
  EXPECT_EQ(escapeBytes(door.rest(Side::Modem)),
            escapeBytes("Keyboard timeout...  Returning to BBS...\r"));
  EXPECT_EQ(escapeBytes(withoutDisplayControls(door.rest(Side::Console))),
            escapeBytes("Keyboard timeout...  Returning to BBS...\r\n"));

  auto lines = node.logLines();
  // An assertion that stops the test here, because lines[4] is read next and needs five entries.
  ASSERT_EQ(lines.size(), 5u) << escapeBytes(node.log());
  EXPECT_TRUE(isLogEntry(lines[4], "@ ", " Keyboard timeout...  Returning to BBS...")) << lines[4];
}

// After the restore the timeout also takes the restored copy away.
TEST(KeyboardTimeout, AtTheTransferPromptDeletesTheRestoredCopy) {
  DemoNode node;
  node.makeTape({{"GAME.ZIP", "restored"}});
  node.writeControl();
  // Plain concatenation, so downloadDir has to end in its separator.
  const std::string copy = node.fields.downloadDir + "GAME.ZIP";
  DoorOptions options = node.options();
  options.wrapper = {"faketime", "-f", "+0 x100"};
  DoorProcess door(options);

  playToTransferPrompt(door, "z", "GAME.ZIP");
  // No key is sent after the prompt; the copy is looked for only once the door has exited.
  EXPECT_EQ(door.waitExit(Seconds(20)), 0);
  EXPECT_EQ(escapeBytes(door.rest(Side::Modem)),
            escapeBytes("Keyboard timeout...  Returning to BBS...\r"));
  EXPECT_FALSE(fileExists(copy));
  auto lines = node.logLines();
  ASSERT_EQ(lines.size(), 5u) << escapeBytes(node.log());
  EXPECT_TRUE(isLogEntry(lines[4], "@ ", " Keyboard timeout...  Returning to BBS...")) << lines[4];
}

}  // namespace
}  // namespace e2e
