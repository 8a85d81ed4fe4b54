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

#include <tuple>

#include "tests/tools/DszTestSupport.h"
#include "tools/dsz/Transfer.h"

namespace quorvine::tooltest {
namespace {

using namespace std::chrono_literals;

constexpr auto kRunLimit = 120s;
constexpr int kSocketInDsz = 3;

class DszTelnet : public DszRun {
 protected:
  void SetUp() override {
    DszRun::SetUp();
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets_), 0);
  }
  void TearDown() override {
    for (int fd : sockets_) {
      if (fd >= 0) close(fd);
    }
  }

  Child startDsz(const std::vector<std::string>& words, const Environment& more = {}) {
    ChildIo io;
    io.extra[kSocketInDsz] = sockets_[1];
    Environment env = {{"QUORVINE_COM2", "telnet:" + std::to_string(kSocketInDsz)},
                       {"QUORVINE_ERRORS", dir_ / "errors"},
                       {"QUORVINE_CALLER_SPEED", "115200"},
                       {"DSZ_TIMEOUT", "60"}};
    env.insert(more.begin(), more.end());
    return spawnDsz(words, env, io);
  }

  int sockets_[2] = {-1, -1};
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

  expectSentWhole(dsz, caller, c, original);
  // IAC WILL BINARY, IAC DO BINARY before anything else, and no other command.
  EXPECT_EQ(caller.commandsFromLine(), std::string("\xff\xfb\x00\xff\xfd\x00", 6));
  // The socket is the BBS's too: its flags stay as they were.
  EXPECT_EQ(fcntl(sockets_[1], F_GETFL), flagsBefore);
}

INSTANTIATE_TEST_SUITE_P(Protocols, DszTelnetProtocol, ::testing::ValuesIn(kProtocolCases),
                         protocolTitle);

// A client that refuses binary both ways (libtelnet's): the sender's bare CRs go out as CR NUL
// and the client's CR NUL reaches the receiver as CR, so the file arrives whole through an
// RFC 854 client; the error file says why. dsz asks itself, or is told by the door
// (QUORVINE_TELNET_BINARY) and asks nothing.
class DszRefusedBinary : public DszTelnet,
                         public ::testing::WithParamInterface<std::tuple<ProtocolCase, bool>> {};

TEST_P(DszRefusedBinary, FileArrivesWholeWithCrNul) {
  const auto& [c, toldByTheDoor] = GetParam();
  const std::string original = awkwardBytes(30000 + 33, 6);
  writeFile(dir_ / "GAME.ZIP", original);
  Environment told;
  if (toldByTheDoor) told["QUORVINE_TELNET_BINARY"] = "none";
  Child dsz = startDsz(
      {"2", "D", "handshake", "both", c.senderWord, c.senderOption, dir_ / "GAME.ZIP"}, told);
  CallerSide::Options options{c.receiver, dir_ / "recv", dir_ / "recv.err", true};
  options.refuseBinary = true;
  CallerSide caller(sockets_[0], options);
  ASSERT_TRUE(caller.run(dsz, kRunLimit));

  expectSentWhole(dsz, caller, c, original);
  EXPECT_EQ(caller.commandsFromLine(),
            toldByTheDoor ? std::string() : std::string("\xff\xfb\x00\xff\xfd\x00", 6))
      << "asked once, or not at all when the door has told";
  EXPECT_NE(errors().find("the caller refused binary mode"), std::string::npos) << errors();
}

INSTANTIATE_TEST_SUITE_P(Protocols, DszRefusedBinary,
                         ::testing::Combine(::testing::ValuesIn(kProtocolCases), ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).title) +
                                  (std::get<1>(info.param) ? "_ToldByTheDoor" : "_AskedHere");
                         });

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
