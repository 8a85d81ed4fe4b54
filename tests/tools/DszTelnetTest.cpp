// dsz on a telnet line (QUORVINE_COM2=telnet:FD, an inherited socket): it asks for binary mode
// both ways, takes the client's answers and other commands out of what the caller's receiver
// sends, and frames the sender's bytes (0xFF doubled), with real lrzsz receivers behind the
// test's own telnet framing, on files full of 0xFF, 0x0D and 0x00.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/tools/DszTestSupport.h"
#include "tools/dsz/Transfer.h"

namespace quorvine::tooltest {
namespace {

using namespace std::chrono_literals;

constexpr auto kRunLimit = 120s;
constexpr int kSocketInDsz = 3;

class DszTelnet : public ::testing::Test {
 protected:
  void SetUp() override {
    signal(SIGPIPE, SIG_IGN);
    mkdir((dir_ / "recv").c_str(), 0755);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets_), 0);
  }
  void TearDown() override {
    for (int fd : sockets_) {
      if (fd >= 0) close(fd);
    }
  }

  Child startDsz(const std::vector<std::string>& words) {
    std::vector<std::string> argv{toolPath("dsz")};
    argv.insert(argv.end(), words.begin(), words.end());
    ChildIo io;
    io.errFile = dir_ / "dsz.stderr";
    io.extra[kSocketInDsz] = sockets_[1];
    return spawnChild(argv,
                      {{"QUORVINE_COM2", "telnet:" + std::to_string(kSocketInDsz)},
                       {"QUORVINE_ERRORS", dir_ / "errors"},
                       {"QUORVINE_CALLER_SPEED", "115200"},
                       {"DSZ_TIMEOUT", "60"}},
                      io);
  }

  std::string errors() const { return readFile(dir_ / "errors") + readFile(dir_ / "dsz.stderr"); }

  ScratchDir dir_;
  int sockets_[2] = {-1, -1};
};

struct ProtocolCase {
  const char* title;
  const char* senderWord;
  const char* senderOption;
  std::vector<std::string> receiver;
  bool padded;  // Xmodem fills the last block with byte 26
};

class DszTelnetProtocol : public DszTelnet, public ::testing::WithParamInterface<ProtocolCase> {};

TEST_P(DszTelnetProtocol, FileFullOfAwkwardBytesArrivesWhole) {
  const ProtocolCase& c = GetParam();
  const std::string original = awkwardBytes(60000 + 33, 4);
  writeFile(dir_ / "GAME.ZIP", original);
  const int flagsBefore = fcntl(sockets_[1], F_GETFL);
  Child dsz =
      startDsz({"2", "D", "handshake", "both", c.senderWord, c.senderOption, dir_ / "GAME.ZIP"});
  CallerSide caller(sockets_[0], {c.receiver, dir_ / "recv", dir_ / "recv.err", true});
  ASSERT_TRUE(caller.run(dsz, kRunLimit));

  EXPECT_EQ(dsz.status, 0) << errors();
  EXPECT_EQ(caller.receiver().status, 0) << readFile(dir_ / "recv.err");
  std::string expected = original;
  if (c.padded) expected.append((128 - original.size() % 128) % 128, '\x1a');
  const std::string received = readFile(dir_ / "recv/GAME.ZIP");
  ASSERT_EQ(received.size(), expected.size());
  EXPECT_TRUE(received == expected) << "contents differ";
  // IAC WILL BINARY, IAC DO BINARY before anything else, and no other command.
  EXPECT_EQ(caller.commandsFromLine(), std::string("\xff\xfb\x00\xff\xfd\x00", 6));
  // The socket is the BBS's too: its flags stay as they were.
  EXPECT_EQ(fcntl(sockets_[1], F_GETFL), flagsBefore);
}

INSTANTIATE_TEST_SUITE_P(Protocols, DszTelnetProtocol,
                         ::testing::Values(ProtocolCase{"Zmodem", "sz", "-r", {"rz"}, false},
                                           ProtocolCase{
                                               "Xmodem", "sx", "-c", {"rx", "GAME.ZIP"}, true},
                                           ProtocolCase{"Ymodem", "sb", "-k", {"rb"}, false}),
                         [](const auto& info) { return std::string(info.param.title); });

// The telnet client that closes the connection is a caller who hung up.
TEST_F(DszTelnet, ConnectionClosedByTheCallerIsALostCarrier) {
  writeFile(dir_ / "GAME.ZIP", awkwardBytes(4 * 1024 * 1024, 5));
  Child dsz = startDsz({"2", "D", "handshake", "both", "sz", "-r", dir_ / "GAME.ZIP"});
  CallerSide caller(sockets_[0], {{"rz"}, dir_ / "recv", dir_ / "recv.err", true});
  caller.whenReceived(64 * 1024, [this](CallerSide& side) {
    side.dropReceiver();
    side.hangUp([this] {
      close(sockets_[0]);
      sockets_[0] = -1;
    });
  });
  ASSERT_TRUE(caller.run(dsz, kRunLimit));
  EXPECT_EQ(dsz.status, dsz::kExitCarrierLost) << errors();
}

}  // namespace
}  // namespace quorvine::tooltest
