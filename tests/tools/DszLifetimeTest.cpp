// dsz and its sender never outlive the door: the sender ends when dsz is killed, and dsz (with
// its sender) ends when the program that started it dies, which for the door's calls is the
// shell the door runs it through; the line is put back on the way.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "tests/tools/DszTestSupport.h"

namespace quorvine::tooltest {
namespace {

using namespace std::chrono_literals;

class DszLifetime : public ::testing::Test {
 protected:
  void SetUp() override {
    signal(SIGPIPE, SIG_IGN);
    writeFile(dir_ / "GAME.ZIP", "nobody will take this\n");
  }

  Environment environment() const {
    return {{"QUORVINE_COM2", port_.slavePath()},
            {"QUORVINE_ERRORS", dir_ / "errors"},
            {"QUORVINE_LOCK_DIR", dir_.path()},
            {"DSZ_TIMEOUT", "60"}};
  }

  // sx waits for a receiver that never comes: a transfer that would go on for its whole limit.
  std::vector<std::string> waitingTransfer() const {
    return {toolPath("dsz"), "2", "D", "handshake", "both", "sx", "-c", dir_ / "GAME.ZIP"};
  }

  ScratchDir dir_;
  PortTerminal port_;
};

TEST_F(DszLifetime, NoSenderLeftWhenDszIsKilled) {
  Child dsz = spawnChild(waitingTransfer(), environment(), {});
  const std::vector<pid_t> senders = childrenOf(dsz.pid, 10s);
  ASSERT_EQ(senders.size(), 1u);
  kill(dsz.pid, SIGKILL);
  reap(dsz);
  EXPECT_TRUE(goneWithin(senders.front(), 10s)) << "sender " << senders.front() << " left";
}

// The door starts dsz through /bin/sh; "; exit" keeps the shell from becoming dsz, as some
// shells' command lines do.
TEST_F(DszLifetime, DszAndItsSenderEndWithTheShellThatStartedThem) {
  const termios before = port_.settings();
  std::string command;
  for (const std::string& word : waitingTransfer()) command += "'" + word + "' ";
  Child shell = spawnChild({"/bin/sh", "-c", command + "; exit $?"}, environment(), {});
  const std::vector<pid_t> dsz = childrenOf(shell.pid, 10s);
  ASSERT_EQ(dsz.size(), 1u);
  const std::vector<pid_t> senders = childrenOf(dsz.front(), 10s);
  ASSERT_EQ(senders.size(), 1u);

  kill(shell.pid, SIGKILL);
  reap(shell);
  EXPECT_TRUE(goneWithin(dsz.front(), 20s)) << "dsz " << dsz.front() << " left";
  EXPECT_TRUE(goneWithin(senders.front(), 20s)) << "sender " << senders.front() << " left";
  // It ended by its termination signal, the line put back on the way.
  EXPECT_NE(readFile(dir_ / "errors").find("ended by signal"), std::string::npos)
      << readFile(dir_ / "errors");
  const termios after = port_.settings();
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
}

}  // namespace
}  // namespace quorvine::tooltest
