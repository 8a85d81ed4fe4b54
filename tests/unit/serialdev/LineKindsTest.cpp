// The kinds of caller's line a device-table entry names, chosen in one place: a telnet
// connection on an inherited socket, an inherited serial device, the door's own standard input
// and output, a device by path with its locks; and what each gives back when handed over to an
// external program and when it goes.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "SerialTestSupport.h"
#include "include/ErrorNumbers.h"
#include "platform/posix/PosixSerialDevices.h"
#include "tests/fakes/FakeDiagnostics.h"

namespace quorvine {
namespace {

using namespace std::string_literals;
using testing::PseudoTerminal;
using testing::ScopedEnv;
using testing::TemporaryLockDirectory;

std::string errorDetail(const std::function<void()>& action, int* number = nullptr) {
  try {
    action();
  } catch (const DoorError& e) {
    if (number) *number = e.number();
    return e.detail();
  }
  return "(no error)";
}

// A connected socket pair: the door's end is inherited (it is open before the device table is
// built); the test's end is the caller's telnet client.
class TelnetLineTest : public ::testing::Test {
 protected:
  TelnetLineTest() {
    int ends[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    door_ = ends[0];
    caller_ = ends[1];
    com2_.emplace("QUORVINE_COM2", "telnet:" + std::to_string(door_));
    devices_.emplace();
  }
  ~TelnetLineTest() override {
    if (caller_ >= 0) ::close(caller_);
    ::close(door_);
  }
  void send(const std::string& bytes) {
    ASSERT_EQ(::write(caller_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  std::string take() {
    char buffer[512];
    pollfd look{caller_, POLLIN, 0};
    if (::poll(&look, 1, 5000) != 1) return {};
    const ssize_t n = ::read(caller_, buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
  }
  // Reads until at least `count` bytes have come (or five seconds have passed).
  std::string takeAtLeast(size_t count) {
    std::string got;
    while (got.size() < count) {
      const std::string more = take();
      if (more.empty()) break;
      got += more;
    }
    return got;
  }
  std::string received(SerialDevice& line, size_t count) {
    return testing::valuesOf(testing::receiveAtLeast(line, count));
  }

  int door_ = -1;
  int caller_ = -1;
  std::optional<ScopedEnv> com2_;
  std::optional<PosixSerialDevices> devices_;
};

const std::string kBinaryRequest = "\xff\xfb\x00\xff\xfd\x00"s;  // WILL BINARY, DO BINARY

TEST_F(TelnetLineTest, DoublesEveryFfItSendsAndTakesTheCallersTelnetOut) {
  auto line = devices_->openPort(1);
  EXPECT_FALSE(line->physicalLine());
  line->configure(LineSettings{});  // the BBS negotiated the session: nothing to program
  EXPECT_EQ(line->transmit("a\xff"
                           "b\xff\xff"s),
            5u);
  EXPECT_EQ(takeAtLeast(kBinaryRequest.size() + 7), kBinaryRequest +
                                                        "a\xff\xff"
                                                        "b\xff\xff\xff\xff"s)
      << "binary is asked for once, ahead of the first screen";

  // NOP, WILL ECHO, a subnegotiation holding IAC IAC, IAC IAC as data; a command cut in two.
  send("\xff\xf1Y\xff\xfb\x01\xff\xfa\x1f\x00\xff\xff\xff\xf0Z\xff\xff\xff"s);
  EXPECT_EQ(received(*line, 3), "YZ\xff"s);
  EXPECT_EQ(take(), "\xff\xfe\x01"s) << "the caller's echo is refused with DONT ECHO";
  send("\xfd\x00Q"s);  // DO BINARY: the answer to the door's WILL, which needs none
  EXPECT_EQ(received(*line, 1), "Q");
  const ModemLines lines = line->modemLines();
  EXPECT_TRUE(lines.cts && lines.dsr && lines.dcd) << "no modem lines: they read as on";
  EXPECT_FALSE(line->callerEchoes());
}

// A caller that refuses binary (libtelnet's client answers WILL BINARY with DONT BINARY) gets
// every bare CR as CR NUL from then on; the sysop is told once. A DONT ECHO is answered WONT
// ECHO and the line says that the caller echoes its own keys.
TEST_F(TelnetLineTest, ACallerWhoRefusesBinaryGetsCrNulAndTheSysopIsTold) {
  testing::FakeDiagnostics diagnostics;
  devices_->useDiagnostics(diagnostics);
  auto line = devices_->openPort(1);
  EXPECT_EQ(takeAtLeast(kBinaryRequest.size()), kBinaryRequest);
  send("\xff\xfe\x00\xff\xfb\x00\xff\xfd\x18\xff\xfe\x01k"s);  // DONT BINARY, WILL BINARY, DO
                                                               // TTYPE, DONT ECHO
  EXPECT_EQ(received(*line, 1), "k");
  EXPECT_EQ(take(), "\xff\xfc\x18\xff\xfc\x01"s) << "WONT TERMINAL-TYPE, WONT ECHO; nothing else";
  EXPECT_EQ(line->transmit("a\rb\r\n\xff\r"s), 7u);
  EXPECT_EQ(take(),
            "a\r\x00"
            "b\r\n\xff\xff\r\x00"s);
  EXPECT_TRUE(line->callerEchoes());
  ASSERT_EQ(diagnostics.lines.size(), 2u);
  EXPECT_NE(diagnostics.lines[0].find("the caller refused binary mode"), std::string::npos)
      << diagnostics.lines[0];
  EXPECT_NE(diagnostics.lines[1].find("DONT ECHO"), std::string::npos) << diagnostics.lines[1];
  // The programs the door starts are told, and frame their CRs the same way.
  line->handOver();
  EXPECT_STREQ(std::getenv("QUORVINE_TELNET_BINARY"), "in") << "the caller sends binary";
  line->takeBack();
  ::unsetenv("QUORVINE_TELNET_BINARY");
}

// A caller that reads slowly takes part of a write: what the line reports as taken is exactly
// what went out, a doubled 0xFF or a CR NUL cut in two included, and nothing stays behind.
class TelnetPartialWrites : public TelnetLineTest, public ::testing::WithParamInterface<bool> {};

TEST_P(TelnetPartialWrites, LoseNothingAndSplitNoPair) {
  const bool refuseBinary = GetParam();
  const int small = 2048;
  ::setsockopt(door_, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  ::setsockopt(caller_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  auto line = devices_->openPort(1);
  EXPECT_EQ(takeAtLeast(kBinaryRequest.size()), kBinaryRequest);
  if (refuseBinary) {
    send("\xff\xfe\x00k"s);  // DONT BINARY, then a key that shows it has been read
    EXPECT_EQ(received(*line, 1), "k");
  }
  std::string data;
  for (int i = 0; i < 60000; ++i)
    data += (i % 3 == 0) ? '\xff' : (i % 7 == 0) ? '\r' : static_cast<char>('a' + i % 26);
  std::string_view rest(data);
  std::string wire;
  ::fcntl(caller_, F_SETFL, O_NONBLOCK);
  int partial = 0;
  while (!rest.empty() || line->holdsOutput()) {
    const size_t taken = line->transmit(rest);
    if (taken > 0 && taken < rest.size()) ++partial;
    rest.remove_prefix(taken);
    char buffer[700];  // a slow reader: less than a socket buffer a pass
    const ssize_t n = ::read(caller_, buffer, sizeof buffer);
    if (n > 0) wire.append(buffer, static_cast<size_t>(n));
  }
  for (char buffer[4096];;) {
    const ssize_t n = ::read(caller_, buffer, sizeof buffer);
    if (n <= 0) break;
    wire.append(buffer, static_cast<size_t>(n));
  }
  EXPECT_GT(partial, 0) << "the socket never refused part of a write: nothing was tried";
  std::string expected;
  for (char c : data)
    expected += c == '\xff'                   ? "\xff\xff"s
                : (c == '\r' && refuseBinary) ? "\r\x00"s
                                              : std::string(1, c);
  EXPECT_TRUE(wire == expected) << "sent " << wire.size() << " bytes for " << expected.size();
}

INSTANTIATE_TEST_SUITE_P(Modes, TelnetPartialWrites, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Nvt" : "Binary"; });

TEST_F(TelnetLineTest, ConnectionEndIsAHangUp) {
  auto line = devices_->openPort(1);
  send("bye");
  ::close(caller_);
  caller_ = -1;
  EXPECT_EQ(received(*line, 3), "bye") << "what came before the end is not lost";
  EXPECT_TRUE(line->hungUp());
  EXPECT_EQ(line->pollHandle(), -1);
  const ModemLines lines = line->modemLines();
  EXPECT_FALSE(lines.cts || lines.dsr || lines.dcd);
  EXPECT_EQ(line->transmit("anyone?"), 7u) << "a line that has gone swallows output";
}

TEST_F(TelnetLineTest, TheProgramsGetTheSocketByItsNumberAndBlocking) {
  const int found = ::fcntl(door_, F_GETFL);
  auto line = devices_->openPort(1);
  EXPECT_STREQ(std::getenv("QUORVINE_COM2"), ("telnet:" + std::to_string(door_)).c_str());
  EXPECT_EQ(::fcntl(door_, F_GETFD) & FD_CLOEXEC, 0) << "the socket must survive exec";
  EXPECT_NE(::fcntl(door_, F_GETFL) & O_NONBLOCK, 0) << "the door's own use is non-blocking";
  line->handOver();
  EXPECT_EQ(::fcntl(door_, F_GETFL), found) << "the programs get it as the BBS gave it";
  line->takeBack();
  EXPECT_NE(::fcntl(door_, F_GETFL) & O_NONBLOCK, 0);
  line.reset();
  EXPECT_EQ(::fcntl(door_, F_GETFL), found);
  EXPECT_GE(::fcntl(door_, F_GETFD), 0) << "the inherited socket stays open";
}

// Descriptors the door may not take as the caller's line.
TEST(InheritedDescriptors, ThatAreNoLineAreError68) {
  int pipeEnds[2];
  ASSERT_EQ(::pipe2(pipeEnds, O_CLOEXEC), 0);
  ScopedEnv com1("QUORVINE_COM1", "telnet:" + std::to_string(pipeEnds[0]));
  ScopedEnv com2("QUORVINE_COM2", "fd:987");
  PosixSerialDevices devices;
  int opened[2];
  ASSERT_EQ(::pipe2(opened, O_CLOEXEC), 0);  // after the table: the door's own, not inherited
  int number = 0;
  EXPECT_NE(errorDetail([&] { devices.openPort(0); }, &number).find("is not a socket"),
            std::string::npos);
  EXPECT_EQ(number, err::DeviceUnavailable);
  EXPECT_NE(errorDetail([&] { devices.openPort(1); }, &number).find("987 is not open"),
            std::string::npos);
  EXPECT_EQ(number, err::DeviceUnavailable);
  devices.setDeviceName(1, "fd:" + std::to_string(opened[0]));
  EXPECT_NE(errorDetail([&] { devices.openPort(1); }).find("is not open"), std::string::npos);
  devices.setDeviceName(1, "telnet:nine");
  EXPECT_NE(errorDetail([&] { devices.openPort(1); }).find("not a descriptor number"),
            std::string::npos);
  for (int fd : {pipeEnds[0], pipeEnds[1], opened[0], opened[1]}) ::close(fd);
}

// A table of device paths leaves the descriptors unlisted until a drop file names one: then
// the one the door was given counts (a pipe here, refused as no terminal), and one the door
// opened itself (close-on-exec) does not.
TEST(InheritedDescriptors, NamedOnlyLaterAreTheGivenOnesStill) {
  int given[2];
  ASSERT_EQ(::pipe(given), 0);  // open before the table and not close-on-exec: handed on
  ScopedEnv com1("QUORVINE_COM1", "/nonexistent/quorvine-no-device");
  ScopedEnv com2("QUORVINE_COM2", "/nonexistent/quorvine-no-device");
  PosixSerialDevices devices;
  int own[2];
  ASSERT_EQ(::pipe2(own, O_CLOEXEC), 0);
  devices.setDeviceName(1, "fd:" + std::to_string(given[0]));
  int number = 0;
  EXPECT_NE(errorDetail([&] { devices.openPort(1); }, &number).find("not a terminal"),
            std::string::npos);
  EXPECT_EQ(number, err::DeviceUnavailable);
  devices.setDeviceName(1, "fd:" + std::to_string(own[0]));
  EXPECT_NE(errorDetail([&] { devices.openPort(1); }).find("is not open"), std::string::npos);
  for (int fd : {given[0], given[1], own[0], own[1]}) ::close(fd);
}

// What the BBS may hand on by number that is no caller's line: fd:FD must be a terminal, and
// telnet:FD (or stdio) a connected stream socket. Each is error 68 at the open, with its kind
// in the detail, and nothing is written into it.
struct NoLineCase {
  const char* name;
  const char* form;  // "fd:" or "telnet:"
  int (*make)();     // the inherited descriptor
  const char* detail;
};

void PrintTo(const NoLineCase& c, std::ostream* out) {
  *out << c.name;
}

int regularFile() {
  char path[] = "/tmp/quorvine-line-XXXXXX";
  const int fd = ::mkstemp(path);
  ::unlink(path);
  return fd;
}
int pipeEnd() {
  int ends[2];
  if (::pipe(ends) != 0) return -1;
  ::close(ends[0]);
  return ends[1];
}
int streamSocket() {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) return -1;
  ::close(ends[1]);
  return ends[0];
}
int udpSocket() {
  return ::socket(AF_INET, SOCK_DGRAM, 0);
}
int listeningSocket() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 1) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

class NoCallersLine : public ::testing::TestWithParam<NoLineCase> {};

TEST_P(NoCallersLine, IsError68AtTheOpenWithItsKind) {
  const NoLineCase& c = GetParam();
  const int fd = c.make();
  ASSERT_GE(fd, 0);
  ScopedEnv com2("QUORVINE_COM2", c.form + std::to_string(fd));
  PosixSerialDevices devices;
  int number = 0;
  const std::string detail = errorDetail([&] { devices.openPort(1); }, &number);
  EXPECT_EQ(number, err::DeviceUnavailable);
  EXPECT_NE(detail.find(c.detail), std::string::npos) << detail;
  struct stat status {};
  ASSERT_EQ(::fstat(fd, &status), 0);
  if (S_ISREG(status.st_mode)) {
    EXPECT_EQ(status.st_size, 0) << "nothing was written into it";
  }
  ::close(fd);
}

INSTANTIATE_TEST_SUITE_P(
    Descriptors, NoCallersLine,
    ::testing::Values(NoLineCase{"RegularFile", "fd:", regularFile,
                                 "is a regular file, not a terminal"},
                      NoLineCase{"Pipe", "fd:", pipeEnd, "is a pipe, not a terminal"},
                      NoLineCase{"SocketAsSerialLine", "fd:", streamSocket,
                                 "is a socket, not a terminal (a telnet socket is named telnet:"},
                      NoLineCase{"UdpSocket", "telnet:", udpSocket,
                                 "is a datagram (UDP) socket, not a caller's connection"},
                      NoLineCase{"ListeningSocket", "telnet:", listeningSocket,
                                 "is a listening socket, not a caller's connection"}),
    [](const auto& info) { return std::string(info.param.name); });

// A serial device the BBS opened and handed on (fd:FD): programmed like one the door opened,
// and given back with the termios and flags it came with.
TEST(InheritedDescriptors, SerialDeviceIsProgrammedAndGivenBackAsFound) {
  PseudoTerminal terminal;
  ASSERT_TRUE(terminal.ok());
  const int fd = ::open(terminal.slavePath().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  termios found{};
  ASSERT_EQ(::tcgetattr(fd, &found), 0);
  const int foundFlags = ::fcntl(fd, F_GETFL);
  ScopedEnv com1("QUORVINE_COM1", "fd:" + std::to_string(fd));
  {
    PosixSerialDevices devices;
    auto line = devices.openPort(0);
    LineSettings settings;
    settings.parity = 'N';
    settings.dataBits = 8;
    settings.speed = 57600;
    line->configure(settings);
    termios now{};
    ASSERT_EQ(::tcgetattr(fd, &now), 0);
    EXPECT_NE(now.c_iflag & PARMRK, 0u);
    EXPECT_EQ(cfgetospeed(&now), speed_t{B57600});
    terminal.send("k");
    EXPECT_EQ(testing::valuesOf(testing::receiveAtLeast(*line, 1)), "k");
  }
  termios after{};
  ASSERT_EQ(::tcgetattr(fd, &after), 0);
  EXPECT_EQ(after.c_iflag, found.c_iflag);
  EXPECT_EQ(after.c_lflag, found.c_lflag);
  EXPECT_EQ(after.c_cflag, found.c_cflag);
  EXPECT_EQ(::fcntl(fd, F_GETFL), foundFlags);
  ::close(fd);
}

// The door's own standard input and output on a terminal (the BBS's pseudo-terminal): the
// programs it starts get them blocking, and the terminal goes back whole at the end.
TEST(StandardIoTerminal, IsHandedOverBlockingAndGivenBackAsFound) {
  PseudoTerminal terminal;
  ASSERT_TRUE(terminal.ok());
  const int fd = ::open(terminal.slavePath().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  const int savedIn = ::dup(0), savedOut = ::dup(1);
  ::dup2(fd, 0);
  ::dup2(fd, 1);
  termios found{};
  ::tcgetattr(0, &found);
  const int foundFlags = ::fcntl(0, F_GETFL);
  int flagsHandedOver = -1, flagsTakenBack = -1;
  termios during{};
  {
    ScopedEnv com2("QUORVINE_COM2", "stdio");
    PosixSerialDevices devices;
    auto line = devices.openPort(1);
    line->configure(LineSettings{});
    ::tcgetattr(0, &during);
    line->handOver();
    flagsHandedOver = ::fcntl(0, F_GETFL);
    line->takeBack();
    flagsTakenBack = ::fcntl(0, F_GETFL);
  }
  termios after{};
  ::tcgetattr(0, &after);
  const int flagsAfter = ::fcntl(0, F_GETFL);
  ::dup2(savedIn, 0);
  ::dup2(savedOut, 1);
  ::close(savedIn);
  ::close(savedOut);
  ::close(fd);

  EXPECT_EQ(during.c_lflag & (ICANON | ECHO), 0u) << "the door had it raw";
  EXPECT_EQ(flagsHandedOver, foundFlags);
  EXPECT_NE(flagsTakenBack & O_NONBLOCK, 0);
  EXPECT_EQ(flagsAfter, foundFlags);
  EXPECT_EQ(after.c_iflag, found.c_iflag);
  EXPECT_EQ(after.c_oflag, found.c_oflag);
  EXPECT_EQ(after.c_lflag, found.c_lflag);
  EXPECT_EQ(after.c_cflag, found.c_cflag);
}

// A device by path while the door holds it: others find it locked; handed over, the protocol
// driver may open and lock it; taken back, the door holds it again or says it cannot.
class HeldDevice : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(line_.ok()); }
  std::string lockFile() const {
    return locks_.path() + "/LCK.." + line_.slavePath().substr(5).replace(3, 1, "_");
  }

  PseudoTerminal line_;
  TemporaryLockDirectory locks_;
  ScopedEnv com1_{"QUORVINE_COM1", line_.slavePath()};
  testing::FakeDiagnostics diagnostics_;
  PosixSerialDevices devices_;
};

TEST_F(HeldDevice, IsLockedAgainstOthersExceptWhileHandedOver) {
  auto line = devices_.openPort(0);
  char expected[16];
  std::snprintf(expected, sizeof expected, "%10d\n", static_cast<int>(::getpid()));
  std::ifstream in(lockFile());
  std::string content((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(content, expected);
  // TIOCEXCL keeps other accounts out; root (these tests' account, perhaps) finds the lock.
  const int other = ::open(line_.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (other >= 0) {
    EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0) << "another's open finds it locked";
    ::close(other);
  }

  line->handOver();
  const int driver = ::open(line_.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(driver, 0) << "the protocol driver can open the handed-over device";
  EXPECT_EQ(::flock(driver, LOCK_EX | LOCK_NB), 0) << "and lock it";
  int number = 0;
  EXPECT_NE(errorDetail([&] { line->takeBack(); }, &number).find("in use by another program"),
            std::string::npos);
  EXPECT_EQ(number, err::DeviceUnavailable);
  ::close(driver);
  line.reset();
  EXPECT_NE(::access(lockFile().c_str(), F_OK), 0) << "the lock goes with the device";
}

TEST_F(HeldDevice, LockOfALiveProcessIsError68WithItsHolder) {
  const pid_t holder = ::fork();
  if (holder == 0) {
    ::pause();
    ::_exit(0);
  }
  std::ofstream(lockFile()) << "     " << holder << "\n";
  int number = 0;
  const std::string detail = errorDetail([&] { devices_.openPort(0); }, &number);
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  EXPECT_EQ(number, err::DeviceUnavailable);
  EXPECT_NE(
      detail.find(line_.slavePath() + ": in use by another program (PID " + std::to_string(holder)),
      std::string::npos)
      << detail;
  EXPECT_NO_THROW(devices_.openPort(0)) << "once its holder has gone the lock is stale";
}

TEST_F(HeldDevice, LockDirectoryThatCannotBeWrittenIsNotedOnce) {
  ScopedEnv nowhere("QUORVINE_LOCK_DIR", "/nonexistent/quorvine-locks");
  devices_.useDiagnostics(diagnostics_);
  devices_.openPort(0).reset();
  devices_.openPort(0).reset();
  ASSERT_EQ(diagnostics_.lines.size(), 1u);
  EXPECT_NE(diagnostics_.lines[0].find("no UUCP lock file for " + line_.slavePath()),
            std::string::npos)
      << diagnostics_.lines[0];
}

// Permission refused on a device: the sysop reads what to do about it.
TEST(DeviceRefusal, PermissionDeniedSaysToJoinTheDialoutGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to take on another account";
  PseudoTerminal line;
  ASSERT_TRUE(line.ok());
  ASSERT_EQ(::chmod(line.slavePath().c_str(), 0600), 0);
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(report[0]);
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    ::setenv("QUORVINE_COM1", line.slavePath().c_str(), 1);
    ::setenv("QUORVINE_LOCK_DIR", "/nonexistent", 1);
    PosixSerialDevices devices;
    int number = 0;
    const std::string detail = errorDetail([&] { devices.openPort(0); }, &number);
    const std::string text = std::to_string(number) + " " + detail;
    (void)!::write(report[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(report[1]);
  std::string text;
  char buffer[256];
  for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  ::close(report[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(text,
            "68 " + line.slavePath() + ": Permission denied: add the account to the dialout group");
}

}  // namespace
}  // namespace quorvine
