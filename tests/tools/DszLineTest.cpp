// The caller's line as dsz takes it and hands it back: the door's (or the BBS's) terminal
// exactly as found, messages never on it, 8 data bits and no parity during the send whatever
// the door's framing, RTS/CTS only with CTS, the UUCP lock, the inherited forms of the device
// table and the time limit at the caller's speed.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/posix/UucpLock.h"
#include "tests/tools/DszTestSupport.h"
#include "tools/dsz/Transfer.h"

namespace quorvine::tooltest {
namespace {

using namespace std::chrono_literals;

constexpr auto kRunLimit = 120s;
constexpr tcflag_t kFraming = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB;

std::string describe(const termios& t) {
  char text[160];
  std::snprintf(text, sizeof text, "iflag %o oflag %o cflag %o lflag %o ispeed %u ospeed %u",
                t.c_iflag, t.c_oflag, t.c_cflag, t.c_lflag, cfgetispeed(&t), cfgetospeed(&t));
  return text;
}

bool sameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
         cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

class DszLine : public DszRun {
 protected:
  void SetUp() override {
    DszRun::SetUp();
    writeFile(dir_ / "GAME.ZIP", original_);
  }

  // A BBS's terminal as a native door finds it: cooked, echoing, with HUPCL.
  void cookTheLine() {
    termios t = port_.settings();
    t.c_iflag |= ICRNL | IXON;
    t.c_oflag |= OPOST | ONLCR;
    t.c_lflag |= ECHO | ICANON | ISIG | IEXTEN;
    t.c_cflag |= HUPCL;
    tcsetattr(port_.slave(), TCSANOW, &t);
  }

  Environment environment(Environment extra = {}) const {
    Environment all{{"QUORVINE_COM2", port_.slavePath()},
                    {"QUORVINE_ERRORS", dir_ / "errors"},
                    {"QUORVINE_LOCK_DIR", dir_.path()},
                    {"DSZ_TIMEOUT", "60"}};
    for (const auto& [name, value] : extra) all[name] = value;
    return all;
  }

  Child startDsz(const std::vector<std::string>& words, Environment extra = {}, ChildIo io = {}) {
    return spawnDsz(words, environment(std::move(extra)), io);
  }

  // dsz with the fake sender, which reports the line's settings as it finds them.
  Child startReporting(Environment extra = {}, const std::string& sender = "sz",
                       const std::string& option = "-r") {
    extra["PATH"] = fakeSenderDirectory(dir_) + ":" + std::getenv("PATH");
    extra[kFakeSender] = "report:" + (dir_ / "seen");
    extra["QUORVINE_FAKE_SENDER_LINE"] = port_.slavePath();
    return startDsz({"2", "D", "handshake", "both", sender, option, dir_ / "GAME.ZIP"}, extra);
  }

  std::string lockPath() const { return dir_ / UucpLock::lockName(port_.slavePath()); }

  PortTerminal port_;
  const std::string original_ = randomBytes(30000 + 5, 21);
};

// The native-door set-up: the BBS's pseudo-terminal is dsz's standard input, output and error.
// lrzsz's messages on it broke Xmodem and Ymodem; the terminal was left raw and non-blocking.
class DszStdioLine : public DszLine, public ::testing::WithParamInterface<bool> {};

TEST_P(DszStdioLine, HandedBackAsFoundWithNoMessageOnIt) {
  const bool errorFileSet = GetParam();
  cookTheLine();
  const termios before = port_.settings();
  const int flagsBefore = port_.flags();
  ChildIo io;
  io.input = io.output = io.errors = port_.slave();
  Environment extra{{"QUORVINE_COM2", "stdio"}};
  if (!errorFileSet) extra["QUORVINE_ERRORS"] = "";
  Child dsz = startDsz({"2", "D", "handshake", "both", "sx", "-c", dir_ / "GAME.ZIP"}, extra, io);
  // The caller starts the receiver once told to, when the line is no longer the BBS's cooked
  // terminal (which would echo the receiver's first request back to it).
  ASSERT_FALSE(childrenOf(dsz.pid, 10s).empty());
  CallerSide caller(port_.master(), {{"rx", "GAME.ZIP"}, dir_ / "recv", dir_ / "recv.err", false});
  ASSERT_TRUE(caller.run(dsz, kRunLimit));

  EXPECT_EQ(dsz.status, 0) << errors();
  std::string expected = original_;
  expected.append((128 - original_.size() % 128) % 128, '\x1a');
  EXPECT_TRUE(readFile(dir_ / "recv/GAME.ZIP") == expected) << "contents differ";
  // sx always says this on its standard error.
  EXPECT_EQ(caller.fromLine().find("XMODEM"), std::string::npos) << "a message on the line";
  if (errorFileSet) {
    EXPECT_NE(readFile(dir_ / "errors").find("Give your local XMODEM receive command now."),
              std::string::npos)
        << readFile(dir_ / "errors");
  }
  const termios after = port_.settings();
  EXPECT_TRUE(sameSettings(before, after)) << describe(before) << "\n" << describe(after);
  EXPECT_EQ(port_.flags(), flagsBefore);
}

INSTANTIATE_TEST_SUITE_P(ErrorFile, DszStdioLine, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Set" : "Unset"; });

TEST_F(DszLine, StdioLineHandedBackAfterSigterm) {
  cookTheLine();
  const termios before = port_.settings();
  const int flagsBefore = port_.flags();
  ChildIo io;
  io.input = io.output = port_.slave();
  // sx waits for a receiver that never comes.
  Child dsz = startDsz({"2", "D", "handshake", "both", "sx", "-c", dir_ / "GAME.ZIP"},
                       {{"QUORVINE_COM2", "stdio"}}, io);
  const std::vector<pid_t> senders = childrenOf(dsz.pid, 10s);
  ASSERT_FALSE(senders.empty());
  kill(dsz.pid, SIGTERM);
  ASSERT_TRUE(reapWithin(dsz, 30s));

  EXPECT_EQ(dsz.status, 128 + SIGTERM) << errors();
  EXPECT_TRUE(goneWithin(senders.front(), 10s));
  const termios after = port_.settings();
  EXPECT_TRUE(sameSettings(before, after)) << describe(before) << "\n" << describe(after);
  EXPECT_EQ(port_.flags(), flagsBefore);
  // The caller's receiver is told to stop waiting.
  fcntl(port_.master(), F_SETFL, O_NONBLOCK);
  char buffer[4096];
  const ssize_t got = read(port_.master(), buffer, sizeof buffer);
  EXPECT_NE(
      std::string(buffer, got > 0 ? static_cast<std::size_t>(got) : 0).find(std::string(8, '\x18')),
      std::string::npos);
}

struct FramingCase {
  const char* title;
  tcflag_t framing;
};

void PrintTo(const FramingCase& c, std::ostream* out) {
  *out << c.title;
}

// The door's default settings are 7 data bits, even parity: every binary transfer broke. A
// pseudo-terminal forces 8 bits and no parity by itself, so a preload library gives it a UART's
// memory for framing.
class DszFraming : public DszLine, public ::testing::WithParamInterface<FramingCase> {};

TEST_P(DszFraming, EightBitsNoParityDuringTheSendAndTheDoorsFramingAfter) {
  const std::string framingFile = dir_ / "framing";
  writeFile(framingFile, std::to_string(GetParam().framing) + "\n");
  Environment extra = preloading({"dszfakeserial"});
  extra["QUORVINE_FAKESERIAL_DEVICE"] = port_.slavePath();
  extra["QUORVINE_FAKESERIAL_FILE"] = framingFile;
  Child dsz = startReporting(extra);
  ASSERT_TRUE(reapWithin(dsz, kRunLimit));

  ASSERT_EQ(dsz.status, 0) << errors();
  const auto seen = readSeenSettings(dir_ / "seen");
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(seen->cflag & (PARENB | PARODD | CMSPAR), 0u);
  EXPECT_EQ(seen->cflag & CSTOPB, GetParam().framing & CSTOPB);
  EXPECT_EQ(seen->iflag & (ISTRIP | INPCK | PARMRK), 0u);
  EXPECT_EQ(std::stoul(readFile(framingFile)) & kFraming, GetParam().framing);
}

INSTANTIATE_TEST_SUITE_P(DoorsFraming, DszFraming,
                         ::testing::Values(FramingCase{"7E1", CS7 | PARENB},
                                           FramingCase{"7O1", CS7 | PARENB | PARODD},
                                           FramingCase{"8N1", CS8},
                                           FramingCase{"8E2", CS8 | PARENB | CSTOPB},
                                           FramingCase{"7S1", CS7 | PARENB | CMSPAR}),
                         [](const auto& info) { return std::string(info.param.title); });

// A sysop's terminal that stops reading held the transfer for the driver's whole limit while
// the sender blocked writing its progress there.
TEST_F(DszLine, StalledTerminalAsStandardErrorHoldsNothing) {
  PortTerminal console;  // nobody reads its master
  const int flagsBefore = fcntl(console.slave(), F_GETFL);
  ChildIo io;
  io.errors = console.slave();
  Child dsz = startDsz({"2", "sz", "-r", dir_ / "GAME.ZIP"},
                       {{"PATH", fakeSenderDirectory(dir_) + ":" + std::getenv("PATH")},
                        {kFakeSender, "chatter:" + std::to_string(1024 * 1024)},
                        {"QUORVINE_ERRORS", ""}},
                       io);
  ASSERT_TRUE(reapWithin(dsz, kRunLimit)) << "held by the stalled terminal";
  EXPECT_EQ(dsz.status, 0);
  EXPECT_EQ(fcntl(console.slave(), F_GETFL), flagsBefore);
}

// No byte the sender sends passes through dsz on a pseudo-terminal: each would cost a pipe and
// two more copies, and Xmodem and Ymodem a pass through dsz for every block. So the sender writes
// the line itself, through a blocking open of its own, since dsz's is non-blocking and lrzsz takes
// EAGAIN for a failure. Its input stays dsz's, which watches it for the caller's cancel and hands
// each answer on: for sz a terminal (on anything else it waits for the receiver every 8 KiB) that
// is not the line, whose exit flush would throw away the closing bytes still unread on the line;
// for sx and sb a pipe. Xmodem's and Ymodem's sender, free to run anywhere, is woken on another,
// idle processor for every block, so on a fast line it keeps to dsz's; Zmodem's streams, with dsz
// busy at once.
class DszSenderOutput : public DszLine, public ::testing::WithParamInterface<ProtocolCase> {};

TEST_P(DszSenderOutput, SenderWritesAPseudoTerminalLineItselfAndReadsDszs) {
  const ProtocolCase& protocol = GetParam();
  const int flagsBefore = fcntl(port_.slave(), F_GETFL);
  cpu_set_t ours;
  CPU_ZERO(&ours);
  ASSERT_EQ(sched_getaffinity(0, sizeof ours, &ours), 0);
  Child dsz = startReporting({}, protocol.senderWord, protocol.senderOption);
  ASSERT_TRUE(reapWithin(dsz, kRunLimit));
  ASSERT_EQ(dsz.status, 0) << errors();
  const auto seen = readSeenSettings(dir_ / "seen");
  ASSERT_TRUE(seen);
  const bool zmodem = std::string(protocol.senderWord) == "sz";
  EXPECT_TRUE(seen->outputIsTheLine);
  EXPECT_FALSE(seen->outputIsPipe);
  EXPECT_TRUE(seen->outputBlocks);
  EXPECT_EQ(seen->inputIsTerminal, zmodem);
  EXPECT_EQ(seen->processors, zmodem ? CPU_COUNT(&ours) : 1);
  EXPECT_EQ(fcntl(port_.slave(), F_GETFL), flagsBefore);
}

INSTANTIATE_TEST_SUITE_P(Protocols, DszSenderOutput, ::testing::ValuesIn(kProtocolCases),
                         protocolTitle);

// `handshake both` forced RTS/CTS on cables that the guide runs with CS0: every transfer
// stalled.
class DszHandshake : public DszLine, public ::testing::WithParamInterface<bool> {};

TEST_P(DszHandshake, RtsCtsOnlyWhenCtsIsOnAtTheStart) {
  const bool cts = GetParam();
  const std::string lines = dir_ / "lines";
  writeFile(lines, std::string("cts=") + (cts ? "1" : "0") + " dsr=1 dcd=1\n");
  Environment extra = preloading({"modemsim"});
  extra["QUORVINE_MODEMSIM_DEVICE"] = port_.slavePath();
  extra["QUORVINE_MODEMSIM_FILE"] = lines;
  Child dsz = startReporting(extra);
  ASSERT_TRUE(reapWithin(dsz, kRunLimit));

  ASSERT_EQ(dsz.status, 0) << errors();
  const auto seen = readSeenSettings(dir_ / "seen");
  ASSERT_TRUE(seen);
  EXPECT_EQ((seen->cflag & CRTSCTS) != 0, cts);
  EXPECT_EQ(errors().find("CTS is off") != std::string::npos, !cts) << errors();
  EXPECT_EQ(port_.settings().c_cflag & CRTSCTS, 0u) << "the door's flow control after";
}

INSTANTIATE_TEST_SUITE_P(Cts, DszHandshake, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "On" : "Off"; });

void writeLock(const std::string& path, pid_t holder) {
  char text[16];
  std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(holder));
  writeFile(path, text);
}

std::string lockText(pid_t holder) {
  char text[16];
  std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(holder));
  return text;
}

TEST_F(DszLine, DeviceLockedByAnotherProgramIsRefused) {
  Child minicom = spawnChild({"sleep", "60"}, {}, {});
  writeLock(lockPath(), minicom.pid);
  Child dsz = startReporting();
  ASSERT_TRUE(reapWithin(dsz, kRunLimit));
  stop(minicom);

  EXPECT_EQ(dsz.status, 1);
  EXPECT_NE(errors().find("in use by process " + std::to_string(minicom.pid)), std::string::npos)
      << errors();
  EXPECT_FALSE(fileExists(dir_ / "seen")) << "the sender ran";
  EXPECT_EQ(readFile(lockPath()), lockText(minicom.pid));
}

// The door holds the lock while it runs dsz (through the shell): that lock is dsz's too.
TEST_F(DszLine, LockOfTheDoorThatStartedItIsShared) {
  writeLock(lockPath(), getpid());
  Child dsz = startReporting({{"QUORVINE_FAKE_SENDER_LOCK", lockPath()}});
  ASSERT_TRUE(reapWithin(dsz, kRunLimit));

  EXPECT_EQ(dsz.status, 0) << errors();
  const auto seen = readSeenSettings(dir_ / "seen");
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->lockFile, lockText(getpid()));
  EXPECT_EQ(readFile(lockPath()), lockText(getpid())) << "the door's lock was taken away";
}

TEST_F(DszLine, StaleLockIsTakenOverAndReleased) {
  Child gone = spawnChild({"true"}, {}, {});
  reap(gone);
  writeLock(lockPath(), gone.pid);
  Child dsz = startReporting({{"QUORVINE_FAKE_SENDER_LOCK", lockPath()}});
  ASSERT_TRUE(reapWithin(dsz, kRunLimit));

  EXPECT_EQ(dsz.status, 0) << errors();
  const auto seen = readSeenSettings(dir_ / "seen");
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->lockFile, lockText(dsz.pid)) << "held while the sender ran";
  EXPECT_FALSE(fileExists(lockPath())) << "left behind";
}

// DOOR32.SYS hands over the caller's serial line as an open descriptor; dsz finds it as fd:N.
TEST_F(DszLine, InheritedSerialDeviceIsTheLineAndIsHandedBackAsFound) {
  cookTheLine();
  const termios before = port_.settings();
  const int flagsBefore = port_.flags();
  ChildIo io;
  io.extra[5] = port_.slave();
  Child dsz = startDsz({"2", "D", "handshake", "both", "sz", "-r", dir_ / "GAME.ZIP"},
                       {{"QUORVINE_COM2", "fd:5"}}, io);
  ASSERT_FALSE(childrenOf(dsz.pid, 10s).empty());
  CallerSide caller(port_.master(), {{"rz"}, dir_ / "recv", dir_ / "recv.err", false});
  ASSERT_TRUE(caller.run(dsz, kRunLimit));

  EXPECT_EQ(dsz.status, 0) << errors();
  EXPECT_TRUE(readFile(dir_ / "recv/GAME.ZIP") == original_) << "contents differ";
  // Not closed by dsz, so its HUPCL stays the door's too.
  EXPECT_TRUE(sameSettings(before, port_.settings())) << describe(port_.settings());
  EXPECT_EQ(port_.flags(), flagsBefore);
}

TEST_F(DszLine, InheritedFormsThatAreNotLinesAreRefused) {
  writeFile(dir_ / "plain", "not a terminal");
  const int plain = open((dir_ / "plain").c_str(), O_RDWR | O_CLOEXEC);
  const struct {
    const char* entry;
    const char* message;
  } cases[] = {
      {"fd:9", "not open"},
      {"fd:5", "not a serial line"},
      {"telnet:5", "not a socket"},
      {"telnet:9", "not open"},
  };
  for (const auto& c : cases) {
    ChildIo io;
    io.extra[5] = plain;
    std::remove((dir_ / "errors").c_str());
    Child dsz = startDsz({"2", "sz", "-r", dir_ / "GAME.ZIP"}, {{"QUORVINE_COM2", c.entry}}, io);
    reap(dsz);
    EXPECT_EQ(dsz.status, 1) << c.entry;
    EXPECT_NE(errors().find(c.message), std::string::npos) << c.entry << ": " << errors();
  }
  close(plain);
}

// A 5 MB download to a 2,400 bps caller behind a port locked at 19,200 bps is timed by the
// caller's speed: timed by the port's, it would be cut off at about a quarter. Under libfaketime
// the sender sleeps longer than the port's limit and shorter than the caller's.
class DszTimeLimit : public DszLine,
                     public ::testing::WithParamInterface<std::pair<const char*, int>> {};

TEST_P(DszTimeLimit, FollowsTheCallersSpeed) {
  if (system("command -v faketime >/dev/null 2>&1") != 0) GTEST_SKIP() << "no faketime";
  const auto [callerSpeed, expected] = GetParam();
  ASSERT_EQ(truncate((dir_ / "GAME.ZIP").c_str(), 5'000'000), 0);
  termios t = port_.settings();
  cfsetspeed(&t, B19200);
  tcsetattr(port_.slave(), TCSANOW, &t);
  // At 19,200 bps the limit is 2 x 2,605 s + 120 s; at 2,400 bps 2 x 20,834 s + 120 s.
  Environment extra = preloading({});
  extra.erase("LD_PRELOAD");
  extra["PATH"] = fakeSenderDirectory(dir_) + ":" + std::getenv("PATH");
  extra[kFakeSender] = "sleep:12000";
  extra["QUORVINE_CALLER_SPEED"] = callerSpeed;
  extra["DSZ_TIMEOUT"] = "";
  std::vector<std::string> argv{"faketime", "-f", "+0 x4000", toolPath("dsz"),
                                "2",        "sz", "-r",       dir_ / "GAME.ZIP"};
  ChildIo io;
  io.errFile = dir_ / "dsz.stderr";
  Child dsz = spawnChild(argv, environment(extra), io);
  ASSERT_TRUE(reapWithin(dsz, kRunLimit));
  EXPECT_EQ(dsz.status, expected) << errors();
}

INSTANTIATE_TEST_SUITE_P(Callers, DszTimeLimit,
                         ::testing::Values(std::make_pair("2400", 0),
                                           std::make_pair("19200", dsz::kExitTimedOut)),
                         [](const auto& info) { return std::string("At") + info.param.first; });

}  // namespace
}  // namespace quorvine::tooltest
