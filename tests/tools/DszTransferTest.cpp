// Real transfers through the dsz binary: the sender on a pseudo-terminal slave (the door's
// port), lrzsz's receiver on pipes that the test relays to and from the master side. (A
// receiver directly on the master flushes its input after each ACK and loses blocks.) The exit
// status says whether the file was sent whole: the door logs a download only for 0.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "tests/tools/DszTestSupport.h"
#include "tools/dsz/Transfer.h"

namespace quorvine::tooltest {
namespace {

using namespace std::chrono_literals;
using dsz::kExitCancelled;
using dsz::kExitCarrierLost;
using dsz::kExitSkipped;
using dsz::kExitTimedOut;

// Far more than any transfer here needs, sanitized or not.
constexpr auto kRunLimit = 120s;

class DszTransfer : public DszRun {
 protected:
  void SetUp() override {
    DszRun::SetUp();
    // The door leaves HUPCL set or not; a device dsz opens itself must not drop DTR at its close.
    termios t = port_.settings();
    t.c_cflag |= HUPCL;
    tcsetattr(port_.slave(), TCSANOW, &t);
  }

  Environment dszEnvironment(Environment extra = {}) const {
    Environment environment{{"QUORVINE_COM2", port_.slavePath()},
                            {"QUORVINE_ERRORS", dir_ / "errors"},
                            {"QUORVINE_LOCK_DIR", dir_.path()},
                            {"DSZ_TIMEOUT", "60"}};
    for (const auto& [name, value] : extra) environment[name] = value;
    return environment;
  }

  Child startDsz(const std::vector<std::string>& words, Environment extra = {}) {
    return spawnDsz(words, dszEnvironment(std::move(extra)));
  }

  CallerSide::Options receiver(std::vector<std::string> argv) const {
    return {std::move(argv), dir_ / "recv", dir_ / "recv.err", false};
  }

  PortTerminal port_;
};

class DszProtocol : public DszTransfer, public ::testing::WithParamInterface<ProtocolCase> {};

TEST_P(DszProtocol, WholeTransferIsTheOriginalAndExitsZero) {
  const ProtocolCase& c = GetParam();
  const std::string original = randomBytes(40000 + 77, 11);  // not a multiple of any block
  writeFile(dir_ / "GAME.ZIP", original);
  // The sender first: lrzsz's senders flush their input as they start, which would throw
  // away a receiver's opening frames and leave both waiting for a time-out.
  Child dsz =
      startDsz({"2", "D", "handshake", "both", c.senderWord, c.senderOption, dir_ / "GAME.ZIP"});
  CallerSide caller(port_.master(), receiver(c.receiver));
  ASSERT_TRUE(caller.run(dsz, kRunLimit));

  expectSentWhole(dsz, caller, c, original);
  EXPECT_EQ(port_.settings().c_cflag & HUPCL, 0u) << "DTR would drop when the port is closed";
}

INSTANTIATE_TEST_SUITE_P(Protocols, DszProtocol, ::testing::ValuesIn(kProtocolCases),
                         protocolTitle);

// lrzsz's sz exits with 0 when the receiver skips the file; the door logged it as downloaded.
TEST_F(DszTransfer, ReceiverThatSkipsTheFileIsAFailure) {
  writeFile(dir_ / "GAME.ZIP", randomBytes(30000, 3));
  // rz cannot write over a directory of that name, and answers with ZSKIP.
  mkdir((dir_ / "recv/GAME.ZIP").c_str(), 0755);
  Child dsz = startDsz({"2", "D", "handshake", "both", "sz", "-r", dir_ / "GAME.ZIP"});
  CallerSide caller(port_.master(), receiver({"rz"}));
  ASSERT_TRUE(caller.run(dsz, kRunLimit));

  EXPECT_EQ(dsz.status, kExitSkipped) << errors();
  EXPECT_NE(errors().find("sz: skipped: "), std::string::npos) << errors();
}

// A receiver's abort is five CAN bytes or more (rz sends ten and ten backspaces). lrzsz's sz
// only noticed it after 60 s, and the door kept the caller waiting meanwhile; what the sender
// had queued for the line went out to a receiver that had long gone.
TEST_F(DszTransfer, CancelWithFiveCansEndsTheSendAtOnceAndDropsWhatWaits) {
  constexpr std::size_t kFile = 4 * 1024 * 1024;
  writeFile(dir_ / "GAME.ZIP", randomBytes(kFile, 7));
  Child dsz = startDsz({"2", "D", "handshake", "both", "sz", "-r", dir_ / "GAME.ZIP"});
  CallerSide caller(port_.master(), receiver({"rz"}));
  std::chrono::steady_clock::duration took{};
  bool endedAtOnce = false;
  std::size_t atCancel = 0;
  caller.whenReceived(64 * 1024, [&](CallerSide& side) {
    side.dropReceiver();
    // The line stops taking bytes for a while, so that its queue fills as a slow modem's does.
    std::this_thread::sleep_for(200ms);
    atCancel = side.fromLine().size();
    const auto sent = std::chrono::steady_clock::now();
    side.send(std::string(5, '\x18'));
    // A cancel ends the send at once; the bound is generous for a loaded machine.
    endedAtOnce = reapWithin(dsz, 15s);
    took = std::chrono::steady_clock::now() - sent;
  });
  ASSERT_TRUE(caller.run(dsz, kRunLimit));

  EXPECT_TRUE(endedAtOnce) << "dsz still sent after the cancel";
  EXPECT_EQ(dsz.status, kExitCancelled) << errors();
  std::printf(
      "cancel to dsz's end: %lld ms\n",
      static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  // What waited in the line's queue was thrown away, not sent after the cancel (16 KiB came
  // when it was sent). A pseudo-terminal's master keeps the 4 KiB its own side has already
  // taken in; a serial port's transmit queue goes whole.
  caller.takeRest(500ms);
  EXPECT_LT(caller.fromLine().size() - atCancel, 8192u);
  EXPECT_NE(errors().find("cancelled"), std::string::npos) << errors();
}

TEST_F(DszTransfer, LineThatHangsUpIsAFailure) {
  writeFile(dir_ / "GAME.ZIP", randomBytes(4 * 1024 * 1024, 8));
  Child dsz = startDsz({"2", "D", "handshake", "both", "sz", "-r", dir_ / "GAME.ZIP"});
  CallerSide caller(port_.master(), receiver({"rz"}));
  caller.whenReceived(64 * 1024, [this](CallerSide& side) {
    side.dropReceiver();
    side.hangUp([this] { port_.hangUp(); });
  });
  ASSERT_TRUE(caller.run(dsz, kRunLimit));
  EXPECT_EQ(dsz.status, kExitCarrierLost) << errors();
}

// With D, carrier that drops on a serial line ends the transfer (the modem-line library gives
// the pseudo-terminal its DCD).
TEST_F(DszTransfer, CarrierThatDropsIsAFailure) {
  const std::string lines = dir_ / "lines";
  writeFile(lines, "cts=1 dsr=1 dcd=1\n");
  writeFile(dir_ / "GAME.ZIP", randomBytes(4 * 1024 * 1024, 9));
  Environment environment = preloading({"modemsim"});
  environment["QUORVINE_MODEMSIM_DEVICE"] = port_.slavePath();
  environment["QUORVINE_MODEMSIM_FILE"] = lines;
  Child dsz = startDsz({"2", "D", "handshake", "both", "sz", "-r", dir_ / "GAME.ZIP"}, environment);
  CallerSide caller(port_.master(), receiver({"rz"}));
  caller.whenReceived(64 * 1024, [&](CallerSide& side) {
    side.dropReceiver();
    writeFile(lines + ".new", "cts=1 dsr=1 dcd=0\n");
    rename((lines + ".new").c_str(), lines.c_str());
  });
  ASSERT_TRUE(caller.run(dsz, kRunLimit));
  EXPECT_EQ(dsz.status, kExitCarrierLost) << errors();
  EXPECT_NE(errors().find("carrier lost"), std::string::npos) << errors();
}

TEST_F(DszTransfer, TimeLimitStopsASenderWithNoReceiver) {
  writeFile(dir_ / "GAME.ZIP", "nobody will take this\n");
  // sx waits for a receiver for ever; only the adapter's limit ends it.
  Child dsz = startDsz({"2", "D", "handshake", "both", "sx", "-c", dir_ / "GAME.ZIP"},
                       {{"DSZ_TIMEOUT", "2"}});
  reap(dsz);
  EXPECT_EQ(dsz.status, kExitTimedOut);
  EXPECT_NE(errors().find("time limit"), std::string::npos) << errors();
}

// The caller's receiver waited 3 x 10 s for Zmodem's closing "OO" whenever the sender's exit
// flush on a pseudo-terminal threw it away before the other side had taken it. More than the
// other side's input buffer holds makes the loss certain rather than a race.
TEST_F(DszTransfer, SendersLastBytesSurviveItsExitFlush) {
  constexpr std::size_t kSize = 8 * 1024;
  writeFile(dir_ / "GAME.ZIP", "x");
  Child dsz = startDsz({"2", "sz", "-r", dir_ / "GAME.ZIP"},
                       {{"PATH", fakeSenderDirectory(dir_) + ":" + std::getenv("PATH")},
                        {kFakeSender, "bytes:" + std::to_string(kSize)}});
  reap(dsz);
  ASSERT_EQ(dsz.status, 0) << errors();

  fcntl(port_.master(), F_SETFL, O_NONBLOCK);
  std::string arrived;
  pollfd wait{port_.master(), POLLIN, 0};
  // Some may still be on their way through the terminal layer when dsz has ended.
  while (arrived.size() < kSize && poll(&wait, 1, 5000) > 0) {
    char buffer[4096];
    const ssize_t got = read(port_.master(), buffer, sizeof buffer);
    if (got <= 0) break;
    arrived.append(buffer, static_cast<std::size_t>(got));
  }
  EXPECT_EQ(arrived.size(), kSize);
  EXPECT_TRUE(arrived == fakeSenderOutput(kSize)) << "the bytes differ";
}

TEST(DszDevice, MissingDeviceIsAnAdapterError) {
  ScratchDir dir;
  writeFile(dir / "f", "x");
  const ProgramResult result = runProgram(toolPath("dsz"), {"1", "sz", "-r", dir / "f"},
                                          {{"QUORVINE_COM1", dir / "no-such-tty"}});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err.rfind("dsz: cannot open", 0), 0u) << result.err;
}

TEST(DszProgram, HelpAndVersion) {
  const ProgramResult version = runProgram(toolPath("dsz"), {"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("dsz (quorvine) ", 0), 0u) << version.out;
  const ProgramResult help = runProgram(toolPath("dsz"), {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("usage: dsz"), std::string::npos);
  const ProgramResult wrong = runProgram(toolPath("dsz"), {"--versions"});
  EXPECT_EQ(wrong.status, 1);
  EXPECT_NE(wrong.err.find("--versions"), std::string::npos) << wrong.err;
}

}  // namespace
}  // namespace quorvine::tooltest
