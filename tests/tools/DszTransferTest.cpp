// Real transfers through the dsz binary: the sender on a pseudo-terminal slave (the door's
// port), lrzsz's receiver on pipes that a relay here copies to and from the master side.
// (A receiver directly on the master flushes its input after each ACK and loses blocks.)

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "tests/tools/ToolTestSupport.h"

namespace quorvine::tooltest {
namespace {

// lrzsz's senders end with tcdrain() and tcflush(TCIOFLUSH) on their output. This binary, run
// under the name "sz" with kFakeSenderBytes set, writes that many bytes and does the same, so a
// test can tell whether the last bytes of a sender survive its own flush.
constexpr const char* kFakeSenderBytes = "QUORVINE_FAKE_SENDER_BYTES";

std::string fakeSenderOutput(std::size_t size) {
  std::string bytes = randomBytes(size, 5);
  bytes.replace(size - 2, 2, "OO");  // Zmodem's last word
  return bytes;
}

const bool kRunAsFakeSender = [] {
  const char* size = std::getenv(kFakeSenderBytes);
  if (size == nullptr || std::strcmp(program_invocation_short_name, "sz") != 0) return false;
  const std::string bytes = fakeSenderOutput(std::strtoul(size, nullptr, 10));
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t wrote = write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
    if (wrote <= 0) _exit(1);
    done += static_cast<std::size_t>(wrote);
  }
  tcdrain(STDOUT_FILENO);
  tcflush(STDOUT_FILENO, TCIOFLUSH);
  _exit(0);
}();

struct Child {
  pid_t pid = -1;
  int pidFd = -1;
  int status = -1;
  bool running() const { return pidFd >= 0; }
};

Child spawn(const std::vector<std::string>& argv, const Environment& environment,
            const std::string& workDir, int in, int out, const std::string& errFile) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (!workDir.empty() && chdir(workDir.c_str()) != 0) _exit(126);
    const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    for (const auto& [name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  return {pid, static_cast<int>(syscall(SYS_pidfd_open, pid, 0))};
}

void reap(Child& child) {
  int status = 0;
  waitpid(child.pid, &status, 0);
  child.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  close(child.pidFd);
  child.pidFd = -1;
}

// Bytes waiting to go out of one side of the relay.
struct Pending {
  std::string bytes;
  bool flush(int fd) {
    while (!bytes.empty()) {
      const ssize_t done = write(fd, bytes.data(), bytes.size());
      if (done < 0) return errno == EAGAIN;
      bytes.erase(0, static_cast<std::size_t>(done));
    }
    return true;
  }
};

class DszTransfer : public ::testing::Test {
 protected:
  void SetUp() override {
    signal(SIGPIPE, SIG_IGN);
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    slaveName_ = ptsname(master_);
    // Held open for the whole test, so the master never sees a hang-up between runs; raw
    // before the sender starts, and with HUPCL, which dsz must clear.
    slave_ = open(slaveName_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(slave_, 0);
    termios t{};
    tcgetattr(slave_, &t);
    cfmakeraw(&t);
    t.c_cflag |= HUPCL;
    tcsetattr(slave_, TCSANOW, &t);
    mkdir((dir_ / "recv").c_str(), 0755);
  }
  void TearDown() override {
    close(slave_);
    close(master_);
  }

  Child startDsz(const std::vector<std::string>& words, const std::string& timeout,
                 Environment environment = {}) {
    std::vector<std::string> argv{toolPath("dsz")};
    argv.insert(argv.end(), words.begin(), words.end());
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    environment.insert({{"QUORVINE_COM2", slaveName_}, {"DSZ_TIMEOUT", timeout}});
    Child dsz = spawn(argv, environment, "", null, null, dir_ / "dsz.err");
    close(null);
    return dsz;
  }

  // Runs dsz and the receiver until both have ended, relaying between master and receiver.
  void transfer(const std::vector<std::string>& dszWords,
                const std::vector<std::string>& receiver) {
    int toReceiver[2];
    int fromReceiver[2];
    ASSERT_EQ(pipe2(toReceiver, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(fromReceiver, O_CLOEXEC), 0);
    // The sender first: lrzsz's senders flush their input as they start, which would throw
    // away a receiver's opening frames and leave both waiting for a time-out.
    dsz_ = startDsz(dszWords, "60");
    receiver_ =
        spawn(receiver, {}, dir_ / "recv", toReceiver[0], fromReceiver[1], dir_ / "recv.err");
    close(toReceiver[0]);
    close(fromReceiver[1]);
    fcntl(toReceiver[1], F_SETFL, O_NONBLOCK);
    fcntl(master_, F_SETFL, O_NONBLOCK);

    int receiverIn = toReceiver[1];
    int receiverOut = fromReceiver[0];
    Pending toRecv;
    Pending toLine;
    while (dsz_.running() || receiver_.running()) {
      pollfd fds[6] = {
          {master_, static_cast<short>(POLLIN | (toLine.bytes.empty() ? 0 : POLLOUT)), 0},
          {receiverOut, POLLIN, 0},
          {toRecv.bytes.empty() ? -1 : receiverIn, POLLOUT, 0},
          {dsz_.pidFd, POLLIN, 0},
          {receiver_.pidFd, POLLIN, 0},
      };
      ASSERT_GE(poll(fds, 5, -1), 0);
      char buffer[8192];
      if (fds[0].revents & POLLIN) {
        const ssize_t got = read(master_, buffer, sizeof buffer);
        if (got > 0 && receiverIn >= 0) toRecv.bytes.append(buffer, static_cast<std::size_t>(got));
      }
      if (receiverOut >= 0 && (fds[1].revents & (POLLIN | POLLHUP))) {
        const ssize_t got = read(receiverOut, buffer, sizeof buffer);
        if (got > 0) {
          toLine.bytes.append(buffer, static_cast<std::size_t>(got));
        } else {
          close(receiverOut);
          receiverOut = -1;
        }
      }
      if (receiverIn >= 0 && !toRecv.flush(receiverIn)) {
        close(receiverIn);  // the receiver has gone
        receiverIn = -1;
        toRecv.bytes.clear();
      }
      toLine.flush(master_);
      if (fds[3].revents & POLLIN) reap(dsz_);
      if (fds[4].revents & POLLIN) reap(receiver_);
      fds[3].fd = dsz_.pidFd;
      fds[4].fd = receiver_.pidFd;
    }
    if (receiverIn >= 0) close(receiverIn);
    if (receiverOut >= 0) close(receiverOut);
  }

  ScratchDir dir_;
  int master_ = -1;
  int slave_ = -1;
  std::string slaveName_;
  Child dsz_;
  Child receiver_;
};

struct ProtocolCase {
  const char* title;
  const char* senderWord;
  const char* senderOption;
  std::vector<std::string> receiver;
  bool padded;  // Xmodem fills the last block with byte 26
};

class DszProtocol : public DszTransfer, public ::testing::WithParamInterface<ProtocolCase> {};

TEST_P(DszProtocol, ReceivedFileIsTheOriginal) {
  const ProtocolCase& c = GetParam();
  const std::string original = randomBytes(40000 + 77, 11);  // not a multiple of any block
  writeFile(dir_ / "GAME.ZIP", original);
  transfer({"2", "D", "handshake", "both", c.senderWord, c.senderOption, dir_ / "GAME.ZIP"},
           c.receiver);

  EXPECT_EQ(dsz_.status, 0) << readFile(dir_ / "dsz.err");
  EXPECT_EQ(receiver_.status, 0) << readFile(dir_ / "recv.err");
  std::string expected = original;
  if (c.padded) expected.append((128 - original.size() % 128) % 128, '\x1a');
  const std::string received = readFile(dir_ / "recv/GAME.ZIP");
  EXPECT_EQ(received.size(), expected.size());
  EXPECT_TRUE(received == expected) << "contents differ";

  termios after{};
  tcgetattr(slave_, &after);
  EXPECT_EQ(after.c_cflag & HUPCL, 0u) << "DTR would drop when the port is closed";
}

INSTANTIATE_TEST_SUITE_P(Protocols, DszProtocol,
                         ::testing::Values(ProtocolCase{"Zmodem", "sz", "-r", {"rz"}, false},
                                           ProtocolCase{
                                               "Xmodem", "sx", "-c", {"rx", "GAME.ZIP"}, true},
                                           ProtocolCase{"Ymodem", "sb", "-k", {"rb"}, false}),
                         [](const auto& info) { return std::string(info.param.title); });

TEST_F(DszTransfer, TimeLimitStopsASenderWithNoReceiver) {
  writeFile(dir_ / "GAME.ZIP", "nobody will take this\n");
  // sx waits for a receiver for ever; only the adapter's limit ends it.
  Child dsz = startDsz({"2", "D", "handshake", "both", "sx", "-c", dir_ / "GAME.ZIP"}, "2");
  reap(dsz);
  EXPECT_EQ(dsz.status, 124);
  EXPECT_NE(readFile(dir_ / "dsz.err").find("time limit"), std::string::npos);
}

// The caller's receiver waited 3 x 10 s for Zmodem's closing "OO" whenever the sender's exit
// flush on the pseudo-terminal threw it away before the other side had taken it. More than the
// other side's input buffer holds makes the loss certain rather than a race.
TEST_F(DszTransfer, SendersLastBytesSurviveItsExitFlush) {
  constexpr std::size_t kSize = 8 * 1024;
  writeFile(dir_ / "GAME.ZIP", "x");
  const std::string fakeDir = dir_ / "bin";
  mkdir(fakeDir.c_str(), 0755);
  ASSERT_EQ(symlink(toolPath("tool_tests").c_str(), (fakeDir + "/sz").c_str()), 0);
  Child dsz = startDsz(
      {"2", "sz", "-r", dir_ / "GAME.ZIP"}, "60",
      {{"PATH", fakeDir + ":" + std::getenv("PATH")}, {kFakeSenderBytes, std::to_string(kSize)}});
  reap(dsz);
  ASSERT_EQ(dsz.status, 0) << readFile(dir_ / "dsz.err");

  fcntl(master_, F_SETFL, O_NONBLOCK);
  std::string arrived;
  pollfd wait{master_, POLLIN, 0};
  // Some may still be on their way through the terminal layer when dsz has ended.
  while (arrived.size() < kSize && poll(&wait, 1, 5000) > 0) {
    char buffer[4096];
    const ssize_t got = read(master_, buffer, sizeof buffer);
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

}  // namespace
}  // namespace quorvine::tooltest
