// What the caller's line keeps between prompts, and the command interpreter's line limit.

#include <gtest/gtest.h>

#include "tests/e2e/CallerPlay.h"
#include "tests/e2e/DemoNode.h"
#include "tests/e2e/Harness.h"
#include "tests/e2e/LogPatterns.h"

namespace e2e {
namespace {

// A key the caller types while the banner is still being sent waits in the port's receive
// queue and answers the first question.
TEST(CallerLine, KeyTypedAheadWaitsInTheQueue) {
  DemoNode node;
  node.writeControl();
  DoorProcess door(node.options());
  door.waitFor(Side::Modem, "Reelfetch");  // the port is open
  door.send(Side::Modem, "Y");
  door.waitFor(Side::Modem, "Select: Y\r");
  door.waitFor(Side::Modem, "from tape, there will be a 3-5 minute delay");
  door.signal(SIGTERM);
  EXPECT_EQ(door.waitExit(), 0);
}

// The restore command is tapeDir + "tape restore \" + name + " " + downloadDir + name +
// " /v=1 >nul": 25 bytes of its own plus the two directories and the name twice.
std::string tapeDirForCommandLength(const DemoNode& node, const std::string& name, size_t total) {
  size_t fixed = 25 + node.fields.downloadDir.size() + 2 * name.size();
  if (total < fixed + 2 || total - fixed > 36) throw std::runtime_error("length out of reach");
  return "/" + std::string(total - fixed - 2, 't') + "/";
}

TEST(CommandLineLimit, OneHundredTwentyFourCharactersRun) {
  DemoNode node;
  const std::string name = "TAPELIST-OF-THE-NIGHT-OWL-BBS-1993.LST";
  node.fields.downloadDir = "downloads/";  // relative to the node, where the door runs
  node.fields.tapeDir = tapeDirForCommandLength(node, name, 124);
  node.writeControl();
  node.recordingComspec(false);
  DoorProcess door(node.options());

  // The recording interpreter restores nothing: the line ran, and no copy came of it.
  playToNotAvailable(door, "z", name);
  EXPECT_EQ(door.waitExit(), 0);
  auto commands = node.recordedCommands();
  ASSERT_EQ(commands.size(), 1u);
  // The interpreter is given the DOS null device as /dev/null: 6 bytes more than counted.
  EXPECT_EQ(commands[0].size(), 124u + 6u) << commands[0];
}

TEST(CommandLineLimit, OneHundredTwentyFiveCharactersAreRefusedAsError5) {
  DemoNode node;
  const std::string name = "TAPELIST-OF-THE-NIGHT-OWL-BBS-1993.LST";
  node.fields.downloadDir = "downloads/";
  node.fields.tapeDir = tapeDirForCommandLength(node, name, 125);
  node.writeControl();
  node.recordingComspec(false);
  DoorProcess door(node.options());

  playToConfirmation(door, "z", name);
  door.send(Side::Modem, "Y");
  door.waitFor(Side::Modem, "ERROR  5  Returning to THE NIGHT OWL BBS ...\r");
  door.waitFor(Side::Console, "ERROR  5  Returning to THE NIGHT OWL BBS ...\r\n");
  EXPECT_EQ(door.waitExit(), 0);
  EXPECT_TRUE(node.recordedCommands().empty());
  auto lines = node.logLines();
  ASSERT_EQ(lines.size(), 5u) << escapeBytes(node.log());
  EXPECT_TRUE(isLogEntry(lines[4], "* ", " Unknown ERROR  5 , Returning to BBS...")) << lines[4];
}

}  // namespace
}  // namespace e2e
