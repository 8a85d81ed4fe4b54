// The whole road of a call with the real adapters: the tape restore from a tar archive and the
// transfer with lrzsz's receivers on the caller's side.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ostream>

#include "tests/e2e/CallerPlay.h"
#include "tests/e2e/DemoNode.h"
#include "tests/e2e/Downloads.h"
#include "tests/e2e/ExpectedScreens.h"
#include "tests/e2e/Harness.h"
#include "tests/e2e/LogPatterns.h"

namespace e2e {
namespace {

// Not a multiple of 128, so Xmodem's padding shows.
const std::string kGame = sampleFileBytes(5000, 7);

// Stateless fixture: the parameter supplies the key the caller types, the receiver command to run
// and, through asReceived, the bytes that receiver should end up with.
class WholeRoad : public ::testing::TestWithParam<Protocol> {};

TEST_P(WholeRoad, RestoresFromTapeAndSendsTheFile) {
  DemoNode node;
  node.makeTape({{"TAPELIST.LST", "GAME.ZIP   A game\r\nREADME.TXT Read me\r\n"},
                 {"GAME.ZIP", kGame},
                 {"README.TXT", "nothing to read\r\n"}});
  node.writeControl();
  const std::string callerDir = node.path("caller");
  mkdir(callerDir.c_str(), 0755);
  DoorProcess door(node.options());

  playToTransferPrompt(door, GetParam().key, "GAME.ZIP", Seconds(30));
  door.send(Side::Modem, "C");
  door.waitFor(Side::Modem, "C\r");

  DualScreen expected;
  // The rights notice is taken from the door's own output, so this comparison checks its place in
  // the dialog but not its wording. It has to come before relayModem, while the transcript holds
  // only screens and no transfer bytes.
  dialogToTransfer(expected, rightsNoticeIn(door.transcript(Side::Modem)), GetParam().key,
                   "GAME.ZIP");
  EXPECT_EQ(escapeBytes(door.transcript(Side::Modem)), escapeBytes(expected.modem.bytes()));

  Receiver receiver(GetParam().receiver, callerDir, node.path("receiver.log"));
  door.relayModem(receiver);
  EXPECT_EQ(door.waitExit(Seconds(60)), 0);
  EXPECT_EQ(receiver.waitExit(), 0) << readFile(node.path("receiver.log"));

  const std::string completed = "Transfer complete, returning to THE NIGHT OWL BBS ...\r";
  EXPECT_TRUE(door.transcript(Side::Modem).ends_with(completed)) << escapeBytes(
      door.transcript(Side::Modem).substr(door.transcript(Side::Modem).size() - 200));
  auto received = filesIn(callerDir);
  // The name is read from the directory because Xmodem transmits neither a file name nor a length.
  // The missing length is also why the contents go through asReceived: 5000 bytes are 39 blocks of
  // 128 plus 8, so a padded copy has 40 blocks, 5120 bytes.
  ASSERT_EQ(received.size(), 1u);
  EXPECT_TRUE(readFile(callerDir + "/" + received[0]) == asReceived(GetParam(), kGame))
      << "the received file differs";
  // The restored copy stays after a completed download, unlike after Q, and it is compared
  // unpadded because it comes from tape, not over the line.
  EXPECT_TRUE(readFile(node.fields.downloadDir + "GAME.ZIP") == kGame) << "the copy differs";

  auto lines = node.logLines();
  ASSERT_EQ(lines.size(), 5u) << escapeBytes(node.log());
  EXPECT_EQ(lines[0], kSeparator);
  EXPECT_TRUE(isLogEntry(lines[2], "@#", "  Caller JOHN Q PUBLIC")) << lines[2];
  EXPECT_TRUE(isLogEntry(lines[3], "# ", "  calling at 2400 baud.")) << lines[3];
  EXPECT_TRUE(isLogEntry(lines[4], "! ",
                         std::string("  Downloaded GAME.ZIP via ") + GetParam().key + "-modem."))
      << lines[4];
  // The restore command ends in ">nul"; passed to a Linux shell unchanged, it would create a file
  // of that name in the node's directory.
  EXPECT_FALSE(fileExists(node.path("nul")));
}

INSTANTIATE_TEST_SUITE_P(Protocols, WholeRoad, ::testing::ValuesIn(kProtocols), protocolName);

TEST(Restore, MemberNotOnTapeIsNotAvailable) {
  DemoNode node;
  node.makeTape({{"TAPELIST.LST", "GAME.ZIP\r\n"}, {"GAME.ZIP", kGame}});
  node.writeControl();
  DoorProcess door(node.options());

  playToNotAvailable(door, "z", "OTHER.ZIP");
  EXPECT_EQ(door.waitExit(), 0);
  // Even an empty leftover would matter, since the availability test goes by what it finds in this
  // directory.
  EXPECT_TRUE(filesIn(node.fields.downloadDir).empty());
  auto lines = node.logLines();
  ASSERT_EQ(lines.size(), 5u) << escapeBytes(node.log());
  EXPECT_TRUE(isLogEntry(lines[4], "@ ", " Tried to download OTHER.ZIP!")) << lines[4];
}

}  // namespace
}  // namespace e2e
