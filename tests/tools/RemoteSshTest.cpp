// The remote shell never meets the caller, and a remote tape works with the servers /etc/rmt
// may be: GNU tar's rmt (/usr/sbin/rmt-tar) and dump's (/usr/sbin/rmt-dump). tape runs on a
// caller's line that is its controlling terminal, as a BBS that forks a pseudo-terminal starts a
// door. A stand-in for ssh tries that terminal and its standard input; then the real ssh talks
// to a real sshd that the test starts on 127.0.0.1 (as root: sshd logs a user in only then).

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/e2e/Pty.h"
#include "tests/support/Spawn.h"
#include "tests/tools/ToolTestSupport.h"

namespace quorvine::tooltest {
namespace {

const std::string kTarServer = "/usr/sbin/rmt-tar";    // GNU tar's rmt
const std::string kDumpServer = "/usr/sbin/rmt-dump";  // dump's rmt
const std::string kGame = randomBytes(70000, 7);

std::vector<Member> sampleMembers() {
  return {{"./filler.bin", randomBytes(30000, 8)}, {"./Game.Zip", kGame}};
}

// The caller's line: a pseudo-terminal that becomes the controlling terminal of the program run
// on it, its standard input and its standard error. The door names it as the caller's
// (QUORVINE_COM1=stdio), so nothing of tape's may be written there.
class CallerLine {
 public:
  CallerLine() { pty_.makeRaw(); }

  ChildSetup runOnIt() const {
    const int slave = pty_.slave();
    return [slave] {
      if (setsid() < 0 || ioctl(slave, TIOCSCTTY, 0) != 0) _exit(120);
      dup2(slave, STDIN_FILENO);
      dup2(slave, STDERR_FILENO);
    };
  }
  // The caller types ahead: what a program that reads the terminal would take for an answer.
  void type(const std::string& text) const {
    ASSERT_EQ(write(pty_.master(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  // What the caller typed and no program read.
  std::string unread() const {
    fcntl(pty_.slave(), F_SETFL, fcntl(pty_.slave(), F_GETFL) | O_NONBLOCK);
    std::string text;
    char buffer[256];
    for (ssize_t got; (got = read(pty_.slave(), buffer, sizeof buffer)) > 0;) {
      text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
  }
  // What reached the caller's screen so far.
  std::string shown() const {
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = read(pty_.master(), buffer, sizeof buffer)) > 0;) {
      text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
  }

 private:
  e2e::Pty pty_;
};

// Stands in for ssh: asks on /dev/tty, as ssh asks about an unknown host key, when it can open
// it; notes what its standard input and session are; then runs the remote command here.
std::string terminalProbe(const std::string& dir) {
  const std::string log = dir + "/probe.log";
  const std::string script = dir + "/ssh-standin";
  writeFile(script,
            "#!/bin/sh\n"
            "for last; do :; done\n"
            "if (exec 3<>/dev/tty) 2>/dev/null; then\n"
            "  exec 3<>/dev/tty\n"
            "  printf 'Are you sure you want to continue connecting (yes/no)? ' >&3\n"
            "  read -r answer <&3\n"
            "  echo \"asked on the terminal: $answer\" >> '" +
                log +
                "'\n"
                "else echo 'no terminal' >> '" +
                log +
                "'; fi\n"
                "if [ -t 0 ]; then echo 'standard input is a terminal' >> '" +
                log + "'; fi\n" +
                "if [ \"$(cut -d' ' -f6 /proc/$$/stat)\" = $$ ]; then echo 'a session "
                "of its own' >> '" +
                log +
                "'; fi\n"
                "echo 'the stand-in complains' >&2\n"
                "exec $last\n");
  chmod(script.c_str(), 0755);
  return script;
}

TEST(RemoteShellOnACallersLine, GetsNeitherTheTerminalNorTheLine) {
  ScratchDir dir;
  const std::string archive = dir / "backup.tar";
  writeArchive(archive, ArchiveFormat::ustar, ArchiveFilter::none, sampleMembers());
  const std::string rsh = terminalProbe(dir.path());
  CallerLine line;
  for (const std::string& server : {kTarServer, kDumpServer}) {
    SCOPED_TRACE(server);
    unlink((dir / "probe.log").c_str());
    line.type("yes\n");
    const ProgramResult result =
        runProgram(toolPath("tape"), {"restore", "\\GAME.ZIP", dir / "out"},
                   {{"TAPE", "localhost:" + archive},
                    {"RSH", rsh},
                    {"TAPE_RMT", server},
                    {"QUORVINE_COM1", "stdio"}},
                   line.runOnIt());
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(readFile(dir / "out") == kGame) << "contents differ";
    EXPECT_EQ(readFile(dir / "probe.log"), "no terminal\na session of its own\n");
    EXPECT_EQ(line.shown(), "") << "the remote shell or tape wrote on the caller's line";
    unlink((dir / "out").c_str());
  }
  // What the caller typed ahead was read by nobody.
  EXPECT_EQ(line.unread(), "yes\nyes\n");
}

std::uint16_t freePort() {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  EXPECT_EQ(bind(s, reinterpret_cast<sockaddr*>(&address), size), 0);
  EXPECT_EQ(getsockname(s, reinterpret_cast<sockaddr*>(&address), &size), 0);
  close(s);
  return ntohs(address.sin_port);
}

bool accepts(std::uint16_t port) {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  const bool connected = connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(s);
  return connected;
}

// An sshd of the test's own on 127.0.0.1: its own host key and configuration, root's login by
// a key of the test's. ssh reaches it as "rmthost" (its host key known) and as "stranger" (the
// same server, its host key unknown), through a wrapper named ssh that gives ssh the test's
// configuration and logs how tape called it.
class RealSsh : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) {
      GTEST_SKIP() << "sshd logs a user in only when it runs as root; run as root to test tape "
                      "over a real ssh";
    }
    for (const std::string& server : {kTarServer, kDumpServer}) {
      ASSERT_EQ(access(server.c_str(), X_OK), 0)
          << server << " is missing (scripts/install-deps installs tar and dump)";
    }
    // sshd's privilege separation directory, which its service unit makes at boot.
    mkdir("/run/sshd", 0755);
    for (const char* key : {"host_key", "client_key"}) {
      ASSERT_EQ(
          runProgram("/usr/bin/ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-f", dir_ / key})
              .status,
          0);
    }
    writeFile(dir_ / "authorized_keys", readFile(dir_ / "client_key.pub"));
    writeFile(dir_ / "unknown_hosts", "");
    for (int attempt = 0; attempt < 5 && sshd_ < 0; ++attempt) startSshd();
    ASSERT_GT(sshd_, 0) << readFile(dir_ / "sshd.log");
    writeFile(dir_ / "known_hosts",
              "[127.0.0.1]:" + std::to_string(port_) + " " + readFile(dir_ / "host_key.pub"));
    const auto host = [this](const std::string& name, const std::string& knownHosts) {
      return "Host " + name + "\n  HostName 127.0.0.1\n  Port " + std::to_string(port_) +
             "\n  User root\n  IdentityFile " + (dir_ / "client_key") +
             "\n  IdentitiesOnly yes\n  UserKnownHostsFile " + knownHosts +
             "\n  GlobalKnownHostsFile /dev/null\n  LogLevel ERROR\n";
    };
    writeFile(dir_ / "ssh_config",
              host("rmthost", dir_ / "known_hosts") + host("stranger", dir_ / "unknown_hosts"));
    mkdir((dir_ / "bin").c_str(), 0755);
    writeFile(dir_ / "bin/ssh", "#!/bin/sh\necho \"$*\" >> '" + (dir_ / "calls.log") +
                                    "'\nexec /usr/bin/ssh -F '" + (dir_ / "ssh_config") +
                                    "' \"$@\"\n");
    chmod((dir_ / "bin/ssh").c_str(), 0755);
    writeArchive(archive_, ArchiveFormat::ustar, ArchiveFilter::none, sampleMembers());
  }

  void TearDown() override {
    if (sshd_ > 0) {
      kill(sshd_, SIGTERM);
      waitpid(sshd_, nullptr, 0);
    }
  }

  // On a port that was free a moment ago; another program may take it first, then sshd ends.
  void startSshd() {
    port_ = freePort();
    writeFile(dir_ / "sshd_config",
              "Port " + std::to_string(port_) + "\nListenAddress 127.0.0.1\nHostKey " +
                  (dir_ / "host_key") + "\nPidFile " + (dir_ / "sshd.pid") +
                  "\nAuthorizedKeysFile " + (dir_ / "authorized_keys") +
                  "\nPubkeyAuthentication yes\nPasswordAuthentication no\n"
                  "KbdInteractiveAuthentication no\nPermitRootLogin prohibit-password\n"
                  "AllowUsers root\nStrictModes no\nUsePAM no\nLogLevel ERROR\n");
    testsupport::SpawnOptions options;
    options.errorFile = dir_ / "sshd.log";
    options.errorFileMode = 0600;
    options.closeOthers = false;
    const pid_t pid =
        testsupport::spawn({"/usr/sbin/sshd", "-D", "-e", "-f", dir_ / "sshd_config"}, options);
    // Ready once it accepts connections; gone when it could not listen.
    for (int waited = 0; waited < 10000; waited += 20) {
      if (accepts(port_)) {
        sshd_ = pid;
        return;
      }
      if (waitpid(pid, nullptr, WNOHANG) == pid) return;
      usleep(20000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }

  ProgramResult tape(const std::vector<std::string>& arguments, Environment more) {
    Environment environment{{"TAPE", "rmthost:" + archive_}, {"RSH", dir_ / "bin/ssh"}};
    for (const auto& [name, value] : more) environment[name] = value;
    return runProgram(toolPath("tape"), arguments, environment);
  }

  ScratchDir dir_;
  std::string archive_ = dir_ / "backup.tar";
  pid_t sshd_ = -1;
  std::uint16_t port_ = 0;
};

// Restore by scan, index, restore through the catalogue and list, with either server; every
// call of ssh in batch mode; a refusal names the server and what it refused.
TEST_F(RealSsh, EachRmtServerServesEveryCommand) {
  const ProgramResult local =
      runProgram(toolPath("tape"), {"list"}, {{"TAPE", archive_}, {"TZ", "UTC"}});
  for (const std::string& server : {kTarServer, kDumpServer}) {
    SCOPED_TRACE(server);
    unlink((dir_ / "calls.log").c_str());
    const Environment on{{"TAPE_RMT", server}, {"TAPE_INDEX", dir_ / "backup.idx"}, {"TZ", "UTC"}};
    const ProgramResult scan = tape({"restore", "\\GAME.ZIP", dir_ / "out", "/v=1"}, on);
    EXPECT_EQ(scan.status, 0) << scan.err;
    EXPECT_EQ(scan.out, "");
    EXPECT_EQ(withoutRestoreTimes(scan.err),
              "tape: restored \\GAME.ZIP (70000 bytes) to " + (dir_ / "out") + ", verified\n");
    EXPECT_TRUE(readFile(dir_ / "out") == kGame) << "contents differ";
    EXPECT_EQ(readFile(dir_ / "calls.log"), "-o BatchMode=yes rmthost " + server + "\n");

    const ProgramResult index = tape({"index"}, on);
    EXPECT_EQ(index.status, 0) << index.err;
    unlink((dir_ / "out").c_str());
    const ProgramResult straight = tape({"restore", "\\GAME.ZIP", dir_ / "out"}, on);
    EXPECT_EQ(straight.status, 0) << straight.err;
    EXPECT_NE(straight.err.find("through the catalogue"), std::string::npos) << straight.err;
    EXPECT_TRUE(readFile(dir_ / "out") == kGame) << "contents differ";
    const ProgramResult listed = tape({"list"}, on);
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out, local.out);

    Environment missing = on;
    missing["TAPE"] = "rmthost:" + (dir_ / "none.tar");
    const ProgramResult refused = tape({"restore", "\\GAME.ZIP", dir_ / "out"}, missing);
    EXPECT_EQ(refused.status, 4);
    EXPECT_EQ(withoutRestoreTimes(refused.err),
              "tape: cannot open the tape rmthost:" + (dir_ / "none.tar") + ": " + server +
                  " on rmthost refused the open (O): No such file or directory "
                  "(errno 2)\n");
    unlink((dir_ / "out").c_str());
    unlink((dir_ / "backup.idx").c_str());
  }
  // And whichever of them /etc/rmt is, the default.
  const ProgramResult byDefault = tape({"restore", "\\GAME.ZIP", dir_ / "out"}, {});
  EXPECT_EQ(byDefault.status, 0) << byDefault.err;
  EXPECT_TRUE(readFile(dir_ / "out") == kGame) << "contents differ";
}

// An unknown host key: ssh in batch mode refuses the host instead of asking, and without a
// controlling terminal could not ask the caller anyway. The caller's typed "yes" stays unread,
// the host stays unknown, and the error file says why the restore failed.
TEST_F(RealSsh, UnknownHostKeyIsNeverAskedAbout) {
  CallerLine line;
  line.type("yes\n");
  const std::string errors = dir_ / "quorvine.err";
  const ProgramResult result = runProgram(toolPath("tape"), {"restore", "\\GAME.ZIP", dir_ / "out"},
                                          {{"TAPE", "stranger:" + archive_},
                                           {"RSH", dir_ / "bin/ssh"},
                                           {"QUORVINE_ERRORS", errors},
                                           {"QUORVINE_COM1", "stdio"}},
                                          line.runOnIt());
  EXPECT_EQ(result.status, 4);
  EXPECT_EQ(line.shown(), "") << "ssh or tape wrote on the caller's line";
  const std::string said = readFile(errors);
  EXPECT_NE(said.find("Host key verification failed."), std::string::npos) << said;
  EXPECT_NE(said.find("tape: cannot open the tape stranger:" + archive_ +
                      ": the connection to stranger broke at the open (O) (ssh exited with "
                      "status 255)\n"),
            std::string::npos)
      << said;
  EXPECT_EQ(readFile(dir_ / "unknown_hosts"), "");
  EXPECT_EQ(line.unread(), "yes\n");
  EXPECT_FALSE(fileExists(dir_ / "out"));
}

}  // namespace
}  // namespace quorvine::tooltest
