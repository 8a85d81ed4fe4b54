// Real receivers that do not take the file whole: one that skips it, one whose caller cancels
// with five CAN bytes, one whose line drops. Each is a failed download, never a download, and a
// cancel brings the door back at once instead of after the sender's own minute of waiting.

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <thread>

#include "tests/e2e/CallerPlay.h"
#include "tests/e2e/DemoNode.h"
#include "tests/e2e/Harness.h"
#include "tests/e2e/LogPatterns.h"
#include "tests/e2e/ModemLines.h"

namespace e2e {
namespace {

const std::string kGame = sampleFileBytes(600000, 21);
const std::string kFailed = "  Download of GAME.ZIP via z-modem failed.";

// A call up to the transfer, with the Zmodem receiver relayed on the caller's side.
struct Transfer {
  explicit Transfer(DemoNode& node, DoorOptions options) : node(node) {
    mkdir(callerDir().c_str(), 0755);
    door = std::make_unique<DoorProcess>(std::move(options));
  }
  std::string callerDir() const { return node.path("caller"); }

  void start(std::vector<std::string> receiverCommand = {"rz"}) {
    playToTransferPrompt(*door, "z", "GAME.ZIP", Seconds(30));
    door->send(Side::Modem, "C");
    door->waitFor(Side::Modem, "C\r");
    receiver = std::make_unique<Receiver>(receiverCommand, callerDir(), node.path("receiver.log"));
    door->relayModem(*receiver);
    door->waitFor(Side::Modem,
                  "\x18"
                  "B0",
                  Seconds(30));
  }

  DemoNode& node;
  std::unique_ptr<DoorProcess> door;
  std::unique_ptr<Receiver> receiver;
};

std::vector<std::string> logTail(const DemoNode& node) {
  auto lines = node.logLines();
  return lines.size() > 4 ? std::vector<std::string>(lines.begin() + 4, lines.end())
                          : std::vector<std::string>{};
}

TEST(ReceiverSkips, TheFileIsAFailedDownload) {
  DemoNode node;
  node.makeTape({{"GAME.ZIP", kGame}});
  node.writeControl();
  Transfer transfer(node, node.options());
  // The receiver cannot write the file (a directory has its name), so it skips it.
  mkdir((transfer.callerDir() + "/GAME.ZIP").c_str(), 0755);
  transfer.start();
  EXPECT_EQ(transfer.door->waitExit(Seconds(60)), 0);
  EXPECT_NE(transfer.door->transcript(Side::Modem).find("Transfer failed, returning to "),
            std::string::npos);
  auto tail = logTail(node);
  ASSERT_EQ(tail.size(), 1u) << escapeBytes(node.log());
  EXPECT_TRUE(isLogEntry(tail[0], "* ", kFailed)) << tail[0];
}

TEST(CallerCancels, WithFiveCanBytesTheDoorIsBackAtOnce) {
  DemoNode node;
  node.makeTape({{"GAME.ZIP", kGame}});
  node.writeControl();
  Transfer transfer(node, node.options());
  transfer.start();
  const auto cancelled = std::chrono::steady_clock::now();
  transfer.door->send(Side::Modem, "\x18\x18\x18\x18\x18\b\b\b\b\b");
  // Far below the minute lrzsz's sender waits by itself; the figure is reported below.
  transfer.door->waitFor(Side::Modem, "Transfer failed, returning to ", Seconds(20));
  const auto back = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - cancelled);
  std::cout << "[ figures  ] door back " << back.count() << " ms after the cancel\n";
  ::testing::Test::RecordProperty("backAfterCancelMs", static_cast<int>(back.count()));
  EXPECT_EQ(transfer.door->waitExit(Seconds(20)), 0);
  auto tail = logTail(node);
  ASSERT_EQ(tail.size(), 1u) << escapeBytes(node.log());
  EXPECT_TRUE(isLogEntry(tail[0], "* ", kFailed)) << tail[0];
}

TEST(LineDrops, DuringTheTransferIsAFailedDownloadAndALostCarrier) {
  DemoNode node;
  node.makeTape({{"GAME.ZIP", kGame}});
  node.fields.commParams = "N,8,1,CD1000";
  node.writeControl();
  DoorOptions options = node.options();
  options.modemSimState = node.path("lines");
  setModemLines(options.modemSimState, 1, 1, 1);
  Transfer transfer(node, options);
  transfer.start();
  setModemLines(options.modemSimState, 1, 1, 0);
  // Nothing is relayed meanwhile, so the transfer cannot end before the carrier is missed.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_EQ(transfer.door->waitExit(Seconds(60)), 0);
  auto tail = logTail(node);
  ASSERT_EQ(tail.size(), 2u) << escapeBytes(node.log());
  EXPECT_TRUE(isLogEntry(tail[0], "* ", kFailed)) << tail[0];
  EXPECT_TRUE(isLogEntry(tail[1], "* ", "  LOST CARRIER--- Returning to BBS...")) << tail[1];
}

}  // namespace
}  // namespace e2e
