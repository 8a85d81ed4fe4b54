// The door as a BBS starts a native door: the caller's pseudo-terminal is its standard input,
// output and error and its controlling terminal (QUORVINE_COM2=stdio), under a start script.
// Whole calls with each protocol reach lrzsz's receivers byte for byte while nothing but the
// door's protocol reaches the line, and the terminal is handed back exactly as found, also when
// the BBS ends the door with SIGTERM in the middle of the transfer.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <ostream>
#include <thread>

#include "tests/e2e/CallerPlay.h"
#include "tests/e2e/DemoNode.h"
#include "tests/e2e/Downloads.h"
#include "tests/e2e/ExpectedScreens.h"
#include "tests/e2e/Harness.h"
#include "tests/e2e/LogPatterns.h"
#include "tests/e2e/StartScript.h"

namespace e2e {
namespace {

// Not a multiple of 128 and several Zmodem subpackets long, with every byte value in it.
const std::string kGame = sampleFileBytes(40000, 31);
constexpr int kRunsEach = 4;

// One node whose caller is on the door's own terminal, started by a BBS's start script.
struct StdioNode {
  StdioNode() {
    node.makeTape({{"TAPELIST.LST", "GAME.ZIP  A game\r\n"}, {"GAME.ZIP", kGame}});
    node.writeControl();
    mkdir(callerDir.c_str(), 0755);
  }
  DoorOptions options(bool rawTerminal = true) const {
    DoorOptions options = node.options();
    options.mode = LineMode::stdioTerminal;
    options.rawModemLine = rawTerminal;
    options.wrapper = script.wrapper();
    return options;
  }
  std::string errorFile() const { return node.fields.logDir + "quorvine.err"; }

  DemoNode node;
  StartScript script{node.dir()};
  std::string callerDir = node.path("caller");
};

// Everything the caller's terminal showed up to the start-or-abort prompt, exactly.
void expectDialogOnly(DoorProcess& door, const std::string& key) {
  DualScreen expected;
  dialogToTransfer(expected, rightsNoticeIn(door.transcript(Side::Modem)), key, "GAME.ZIP");
  EXPECT_EQ(escapeBytes(door.transcript(Side::Modem)), escapeBytes(expected.modem.bytes()));
}

class StdioWholeCall : public ::testing::TestWithParam<Protocol> {};

TEST_P(StdioWholeCall, DeliversTheFileRunAfterRunAndHandsTheTerminalBack) {
  const Protocol& protocol = GetParam();
  for (int run = 0; run < kRunsEach; ++run) {
    SCOPED_TRACE("run " + std::to_string(run + 1));
    StdioNode stdio;
    DoorProcess door(stdio.options(run % 2 == 0));
    playToTransferPrompt(door, protocol.key, "GAME.ZIP", Seconds(30));
    door.send(Side::Modem, "C");
    door.waitFor(Side::Modem, "C\r");
    expectDialogOnly(door, protocol.key);

    Receiver receiver(protocol.receiver, stdio.callerDir, stdio.node.path("receiver.log"));
    door.relayModem(receiver);
    ASSERT_EQ(door.waitExit(Seconds(60)), 0);
    EXPECT_EQ(receiver.waitExit(), 0) << readFile(stdio.node.path("receiver.log"));

    auto received = filesIn(stdio.callerDir);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_TRUE(readFile(stdio.callerDir + "/" + received[0]) == asReceived(protocol, kGame))
        << "the received file differs";
    const std::string completed = "Transfer complete, returning to THE NIGHT OWL BBS ...\r";
    EXPECT_TRUE(door.transcript(Side::Modem).ends_with(completed));
    auto lines = stdio.node.logLines();
    ASSERT_EQ(lines.size(), 5u) << escapeBytes(stdio.node.log());
    EXPECT_TRUE(isLogEntry(lines[4], "! ",
                           std::string("  Downloaded GAME.ZIP via ") + protocol.key + "-modem."))
        << lines[4];
    EXPECT_EQ(stdio.script.after(), stdio.script.before())
        << "before: " << describe(stdio.script.before())
        << "\nafter: " << describe(stdio.script.after());
    EXPECT_FALSE(stdio.script.before().stty.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Protocols, StdioWholeCall, ::testing::ValuesIn(kProtocols), protocolName);

// The BBS ends the door while the driver sends: the driver finishes, the door ends, and the
// terminal is as it was before the door started.
TEST(NativeDoor, TerminalIsHandedBackAfterSigtermDuringTheTransfer) {
  StdioNode stdio;
  DoorProcess door(stdio.options(false));
  playToTransferPrompt(door, "z", "GAME.ZIP", Seconds(30));
  door.send(Side::Modem, "C");
  door.waitFor(Side::Modem, "C\r");
  // The sender's first header: the driver has the line.
  door.waitFor(Side::Modem, "B00", Seconds(20));
  const auto doors = childrenOf(door.pid());
  ASSERT_EQ(doors.size(), 1u) << "the start script runs the door";
  ASSERT_EQ(kill(doors[0], SIGTERM), 0);
  Receiver receiver({"rz"}, stdio.callerDir, stdio.node.path("receiver.log"));
  door.relayModem(receiver);
  EXPECT_EQ(door.waitExit(Seconds(60)), 0);
  EXPECT_EQ(stdio.script.after(), stdio.script.before())
      << "before: " << describe(stdio.script.before())
      << "\nafter: " << describe(stdio.script.after());
}

// Whatever signal ends the door at a prompt, the BBS's terminal is given back: a request to end
// (the door's ordinary way out) or one that ends it outright.
class SignalAtAPrompt : public ::testing::TestWithParam<int> {};

TEST_P(SignalAtAPrompt, LeavesTheTerminalAsFound) {
  StdioNode stdio;
  DoorProcess door(stdio.options(false));
  door.waitFor(Side::Modem, "Select: ");
  const auto doors = childrenOf(door.pid());
  ASSERT_EQ(doors.size(), 1u);
  ASSERT_EQ(kill(doors[0], GetParam()), 0);
  const int status = door.waitExit(Seconds(20));
  EXPECT_EQ(status, GetParam() == SIGUSR1 ? 128 + SIGUSR1 : 0) << "as the start script saw it";
  EXPECT_EQ(stdio.script.after(), stdio.script.before())
      << "before: " << describe(stdio.script.before())
      << "\nafter: " << describe(stdio.script.after());
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalAtAPrompt,
                         ::testing::Values(SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGUSR1),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

}  // namespace
}  // namespace e2e
