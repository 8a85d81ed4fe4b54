// Two nodes with one downloadDir: while one offers or sends a copy, the other's caller asks for
// the same file and quits. The copy belongs to both calls; the quitting one must not take it
// from the one that sends it.

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/e2e/CallerPlay.h"
#include "tests/e2e/DemoNode.h"
#include "tests/e2e/Harness.h"
#include "tests/e2e/LogPatterns.h"

namespace e2e {
namespace {

const std::string kGame = sampleFileBytes(150000, 5);

enum class Moment { whileOffered, whileSent };

void PrintTo(Moment moment, std::ostream* out) {
  *out << (moment == Moment::whileOffered ? "whileOffered" : "whileSent");
}

class SharedDownloadDir : public ::testing::TestWithParam<Moment> {};

TEST_P(SharedDownloadDir, QuittingOnOneNodeLeavesTheOtherNodesTransferWhole) {
  DemoNode sending, quitting;
  sending.makeTape({{"GAME.ZIP", kGame}});
  quitting.makeTape({{"GAME.ZIP", kGame}});
  quitting.fields.downloadDir = sending.fields.downloadDir;
  sending.writeControl();
  quitting.writeControl();
  const std::string copy = sending.fields.downloadDir + "GAME.ZIP";
  const std::string callerDir = sending.path("caller");
  mkdir(callerDir.c_str(), 0755);

  // One lock directory for both nodes, as on one machine; the node's own, so nothing of this
  // test is left in the system's.
  const std::string locks = sending.path("locks");
  mkdir(locks.c_str(), 0755);
  DoorOptions sendingOptions = sending.options(), quittingOptions = quitting.options();
  sendingOptions.env.push_back({"QUORVINE_LOCK_DIR", locks});
  quittingOptions.env.push_back({"QUORVINE_LOCK_DIR", locks});

  DoorProcess sender(sendingOptions);
  playToTransferPrompt(sender, "z", "GAME.ZIP", Seconds(30));
  Receiver receiver({"rz"}, callerDir, sending.path("receiver.log"));
  if (GetParam() == Moment::whileSent) {
    sender.send(Side::Modem, "C");
    sender.waitFor(Side::Modem, "C\r");
    sender.relayModem(receiver);
    // The sender's first header: the transfer is under way. It goes on only while this test
    // relays it, so the other node's whole call falls inside it.
    sender.waitFor(Side::Modem,
                   "\x18"
                   "B0",
                   Seconds(30));
  }

  DoorProcess quitter(quittingOptions);
  playToTransferPrompt(quitter, "z", "GAME.ZIP", Seconds(30));
  quitter.send(Side::Modem, "Q");
  EXPECT_EQ(quitter.waitExit(), 0);
  EXPECT_TRUE(fileExists(copy)) << "the copy another node offers or sends was deleted";
  // The copy was there when the quitting node came to restore it: offered as it is, never the
  // quitting call's to delete.
  EXPECT_NE(quitter.transcript(Side::Console).find("it was there before the restore"),
            std::string::npos)
      << escapeBytes(quitter.transcript(Side::Console));

  if (GetParam() == Moment::whileOffered) {
    sender.send(Side::Modem, "C");
    sender.waitFor(Side::Modem, "C\r");
    sender.relayModem(receiver);
  }
  EXPECT_EQ(sender.waitExit(Seconds(60)), 0);
  EXPECT_EQ(receiver.waitExit(), 0) << readFile(sending.path("receiver.log"));
  EXPECT_TRUE(readFile(callerDir + "/GAME.ZIP") == kGame) << "the received file differs";
  auto lines = sending.logLines();
  ASSERT_EQ(lines.size(), 5u) << escapeBytes(sending.log());
  EXPECT_TRUE(isLogEntry(lines[4], "! ", "  Downloaded GAME.ZIP via z-modem.")) << lines[4];
}

INSTANTIATE_TEST_SUITE_P(Moments, SharedDownloadDir,
                         ::testing::Values(Moment::whileOffered, Moment::whileSent),
                         [](const auto& info) {
                           return info.param == Moment::whileOffered ? "WhileOffered" : "WhileSent";
                         });

// With both calls over, the last to go took the lock file with it.
TEST(SharedDownloadDir, LeavesNoLockFileBehind) {
  DemoNode node;
  node.makeTape({{"GAME.ZIP", kGame}});
  node.writeControl();
  const std::string locks = node.path("locks");
  mkdir(locks.c_str(), 0755);
  DoorOptions options = node.options();
  options.env.push_back({"QUORVINE_LOCK_DIR", locks});
  DoorProcess door(options);
  playToTransferPrompt(door, "z", "GAME.ZIP", Seconds(30));
  door.send(Side::Modem, "Q");
  EXPECT_EQ(door.waitExit(), 0);
  DIR* listing = opendir(locks.c_str());
  ASSERT_NE(listing, nullptr);
  std::vector<std::string> left;
  while (dirent* entry = readdir(listing))
    if (entry->d_name[0] != '.') left.emplace_back(entry->d_name);
  closedir(listing);
  EXPECT_TRUE(left.empty()) << left.front();
  EXPECT_FALSE(fileExists(node.fields.downloadDir + "GAME.ZIP"));
}

}  // namespace
}  // namespace e2e
