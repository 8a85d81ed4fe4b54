/*
 * Starts the door as a child process, carries bytes between it and the test, and collects its
 * exit. One thread does it all: pump() polls both sides, an optional Receiver and the child,
 * appends what arrived to each side's `received`, and writes what waits in `pendingOut`. send(),
 * waitFor(), waitExit() and rest() are built around pump(), so nothing moves between calls to
 * them. Waits advance `consumed` through `received` without deleting anything, which keeps the
 * whole transcript for later comparison and for fail().
 */
#include "tests/e2e/Harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tests/support/Spawn.h"

namespace e2e {

namespace {

using Clock = std::chrono::steady_clock;

// The child may not see these from the test's own environment: each test states what it wants.
const char* const kScrubbed[] = {
    "QUORVINE_", "TERM=", "COMSPEC=", "TAPE=", "LD_PRELOAD=", "FAKETIME"};
const char* const kNoDevice = "/nonexistent/quorvine-no-device";

// A name with a slash is taken as it is. An empty PATH entry means the current directory, as it
// does to a shell.
std::string resolveProgram(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* path = getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  throw std::runtime_error("program not found on PATH: " + name);
}

// Gives a descriptor that polls readable when the process ends, or -1 where the kernel cannot;
// callers then look again every 20 ms at the latest.
int openPidfd(pid_t pid) {
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

void setNonBlocking(int fd) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Clamped at 0 because poll() takes a negative timeout as no timeout. Less than a whole
// millisecond left counts as none.
int millisecondsUntil(Clock::time_point end) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
  return static_cast<int>(std::max<long long>(0, left));
}

// Waits for the child without reaping it; true when it has ended.
bool awaitEnd(pid_t pid, Seconds deadline) {
  auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(deadline);
  int pidfd = openPidfd(pid);
  for (;;) {
    siginfo_t info{};
    // WNOWAIT leaves the zombie for the caller's waitpid(), which needs its status. With WNOHANG
    // the call also succeeds when nothing has ended, so si_pid, zeroed above, tells the two apart.
    if (waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) {
      if (pidfd >= 0) close(pidfd);
      return true;
    }
    int wait = millisecondsUntil(end);
    if (wait == 0) break;
    if (pidfd >= 0) {
      pollfd p{pidfd, POLLIN, 0};
      poll(&p, 1, wait);
    } else {
      poll(nullptr, 0, std::min(wait, 20));
    }
  }
  if (pidfd >= 0) close(pidfd);
  return false;
}

std::string describeStatus(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return std::string("signal ") + strsignal(WTERMSIG(status));
  return "status " + std::to_string(status);
}

}  // namespace

// Port 0 lets the kernel choose a free port, which getsockname() writes back into `address` for
// the connect. One thread can do both ends, since the kernel completes the handshake from the
// listen queue before accept4() is called.
std::pair<int, int> loopbackConnection() {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw std::runtime_error(std::string("loopback listener: ") + std::strerror(errno));
  const int caller = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (caller < 0 || connect(caller, reinterpret_cast<sockaddr*>(&address), length) != 0)
    throw std::runtime_error(std::string("loopback connect: ") + std::strerror(errno));
  const int door = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  close(listener);
  if (door < 0) throw std::runtime_error(std::string("accept: ") + std::strerror(errno));
  return {door, caller};
}

std::string escapeBytes(std::string_view bytes) {
  std::string out;
  for (char c : bytes) {
    auto byte = static_cast<unsigned char>(c);
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n\n";
    } else if (byte == 27) {
      out += "\\e";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (byte < 32 || byte >= 127) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", byte);
      out += hex;
    } else {
      out += c;
    }
  }
  return out;
}

// ---- Receiver

Receiver::Receiver(const std::vector<std::string>& argv, const std::string& workDir,
                   const std::string& errorLog) {
  std::vector<std::string> args = argv;
  args[0] = resolveProgram(args[0]);
  // `in` runs from the harness to the child and `out` back. Close-on-exec keeps a program started
  // later from holding a copy, which would hide the end of either pipe.
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe2 failed");
  testsupport::SpawnOptions spawnOptions;
  spawnOptions.workDir = workDir;
  spawnOptions.input = in[0];
  spawnOptions.output = out[1];
  spawnOptions.errorFile = errorLog;
  spawnOptions.errorFileFlags = O_WRONLY | O_CREAT | O_TRUNC;
  spawnOptions.ownGroup = true;
  pid_ = testsupport::spawn(args, spawnOptions);
  // The child's ends must not stay open here, or takeOutput() would never see the end of output
  // and feed() never a broken pipe.
  close(in[0]);
  close(out[1]);
  toChild_ = in[1];
  fromChild_ = out[0];
  setNonBlocking(toChild_);
  setNonBlocking(fromChild_);
}

Receiver::~Receiver() {
  if (!reaped_ && pid_ > 0) {
    // The negative pid addresses the group the child was started in, so its own children go too;
    // killing first keeps waitpid() from blocking.
    kill(-pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  closeInput();
  outputEnded();
}

void Receiver::closeInput() {
  if (toChild_ >= 0) close(toChild_);
  toChild_ = -1;
}

void Receiver::outputEnded() {
  if (fromChild_ >= 0) close(fromChild_);
  fromChild_ = -1;
}

void Receiver::feed(std::string& pending) {
  while (!pending.empty() && toChild_ >= 0) {
    const ssize_t n = write(toChild_, pending.data(), pending.size());
    if (n > 0) {
      // Only what was taken is dropped: if the pipe accepts 65536 of 100000 bytes, 34464 stay for
      // the next call.
      pending.erase(0, static_cast<size_t>(n));
    } else {
      // A full pipe or an interrupted call is left for later; another error is taken as a reader
      // that has gone, and discarding `pending` keeps pump() from waiting on it.
      if (errno != EAGAIN && errno != EINTR) {
        closeInput();
        pending.clear();
      }
      break;
    }
  }
}

std::string Receiver::takeOutput() {
  std::string out;
  char buffer[4096];
  while (fromChild_ >= 0) {
    const ssize_t n = read(fromChild_, buffer, sizeof buffer);
    if (n > 0) {
      out.append(buffer, static_cast<size_t>(n));
      continue;
    }
    // errno counts only when read() returned -1. Closing at the end matters because a finished
    // pipe polls ready for good and would keep pump() spinning.
    if (n == 0 || (errno != EAGAIN && errno != EINTR)) outputEnded();
    break;
  }
  return out;
}

// Nothing is relayed during this wait, so a receiver still owed data, or one waiting for the end
// of its input, cannot finish in it. A status once collected is returned again by later calls.
int Receiver::waitExit(Seconds deadline) {
  if (!reaped_) {
    if (!awaitEnd(pid_, deadline)) {
      kill(-pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      reaped_ = true;
      throw std::runtime_error("the receiver did not end in time");
    }
    waitpid(pid_, &status_, 0);
    reaped_ = true;
  }
  if (!WIFEXITED(status_)) throw std::runtime_error("receiver ended by " + describeStatus(status_));
  return WEXITSTATUS(status_);
}

// ---- DoorProcess

DoorProcess::DoorProcess(DoorOptions options) : options_(std::move(options)) {
  ::signal(SIGPIPE, SIG_IGN);  // a receiver that has ended must not take the test with it

  std::vector<std::string> argv = options_.wrapper;
  argv.push_back(options_.program.empty() ? std::string(QUORVINE_BIN_DIR) + "/quorvine"
                                          : options_.program);
  argv.insert(argv.end(), options_.args.begin(), options_.args.end());
  argv[0] = resolveProgram(argv[0]);

  // Both ports start out on a path meant not to exist; the mode appends the one it uses, and
  // options_.env is appended after that. Keep this order, since the same name can occur more than
  // once.
  std::vector<std::pair<std::string, std::string>> settings = {
      {"TERM", options_.term}, {"QUORVINE_COM1", kNoDevice}, {"QUORVINE_COM2", kNoDevice}};
  std::string terminal;  // the slave that becomes the controlling terminal, if any
  int pipeIn[2] = {-1, -1}, pipeOut[2] = {-1, -1};
  int doorSocket = -1;

  switch (options_.mode) {
    case LineMode::consoleAndModem: {
      console_ = std::make_unique<Pty>();
      modem_ = std::make_unique<Pty>();
      if (options_.rawModemLine) modem_->makeRaw();
      settings.push_back(
          {options_.modemPort == 1 ? "QUORVINE_COM1" : "QUORVINE_COM2", modem_->slavePath()});
      terminal = console_->slavePath();
      // A pseudo-terminal master serves both directions, so both members hold one descriptor;
      // pump() merges them into one poll entry.
      stream(Side::Console).readFd = stream(Side::Console).writeFd = console_->master();
      stream(Side::Modem).readFd = stream(Side::Modem).writeFd = modem_->master();
      break;
    }
    case LineMode::stdioTerminal: {
      modem_ = std::make_unique<Pty>();
      if (options_.rawModemLine) modem_->makeRaw();
      settings.push_back({"QUORVINE_COM2", "stdio"});
      terminal = modem_->slavePath();
      stream(Side::Modem).readFd = stream(Side::Modem).writeFd = modem_->master();
      break;
    }
    case LineMode::telnetSocket: {
      console_ = std::make_unique<Pty>();
      auto [door, caller] = loopbackConnection();
      doorSocket = door;
      callerSocket_ = caller;
      setNonBlocking(callerSocket_);
      settings.push_back({options_.modemPort == 1 ? "QUORVINE_COM1" : "QUORVINE_COM2",
                          "telnet:" + std::to_string(options_.inheritedFd)});
      terminal = console_->slavePath();
      stream(Side::Console).readFd = stream(Side::Console).writeFd = console_->master();
      stream(Side::Modem).readFd = stream(Side::Modem).writeFd = callerSocket_;
      break;
    }
    case LineMode::stdioPipes: {
      settings.push_back({"QUORVINE_COM2", "stdio"});
      if (pipe2(pipeIn, O_CLOEXEC) != 0 || pipe2(pipeOut, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe2 failed");
      stdinPipe_ = pipeIn[1];
      stdoutPipe_ = pipeOut[0];
      setNonBlocking(stdinPipe_);
      setNonBlocking(stdoutPipe_);
      stream(Side::Modem).readFd = stdoutPipe_;
      stream(Side::Modem).writeFd = stdinPipe_;
      break;
    }
  }
  // Without a modem pseudo-terminal, as with a socket or pipes, there is no device to simulate and
  // the state file is ignored.
  if (!options_.modemSimState.empty() && modem_) {
    settings.push_back({"LD_PRELOAD", std::string(QUORVINE_LIB_DIR) + "/libmodemsim.so"});
    settings.push_back({"QUORVINE_MODEMSIM_DEVICE", modem_->slavePath()});
    settings.push_back({"QUORVINE_MODEMSIM_FILE", options_.modemSimState});
    if (!options_.modemSimCounters.empty())
      settings.push_back({"QUORVINE_MODEMSIM_COUNTERS", options_.modemSimCounters});
  }
  for (const auto& setting : options_.env) settings.push_back(setting);
  // A sanitized door refuses to start when a preloaded library (faketime, the modem-line
  // simulator) comes before its runtime; the order does not matter for these libraries.
  settings.push_back({"ASAN_OPTIONS", "verify_asan_link_order=0"});

  testsupport::SpawnOptions spawnOptions;
  spawnOptions.removed.assign(std::begin(kScrubbed), std::end(kScrubbed));
  spawnOptions.environment = settings;
  spawnOptions.workDir = options_.workDir;
  spawnOptions.errorFile = options_.stderrFile;
  // The door leads its own session; its terminal, when it has one, is the session's own.
  spawnOptions.newSession = true;
  int terminalFd = -1;
  if (!terminal.empty()) {
    terminalFd = open(terminal.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminalFd < 0) throw std::runtime_error("cannot open " + terminal);
    spawnOptions.input = spawnOptions.output = spawnOptions.errors = terminalFd;
    if (options_.controllingTerminal) {
      spawnOptions.beforeExec = [] {
        // Descriptor 0 must already be the terminal and the new session must exist by now. A
        // failure ends the child with status 125, which waitExit() returns.
        if (ioctl(0, TIOCSCTTY, 0) != 0) _exit(125);
      };
    }
  } else {
    spawnOptions.input = pipeIn[0];
    spawnOptions.output = pipeOut[1];
    spawnOptions.errors = testsupport::kDevNull;
  }
  if (doorSocket >= 0) spawnOptions.handOn.push_back({options_.inheritedFd, doorSocket});
  for (int fd : options_.inherit) spawnOptions.handOn.push_back({fd, fd});
  pid_ = testsupport::spawn(argv, spawnOptions);
  // The child has its own copies. A pipe's write end left open here would hide the door closing
  // its output from pump().
  if (terminalFd >= 0) close(terminalFd);
  if (pipeIn[0] >= 0) close(pipeIn[0]);
  if (pipeOut[1] >= 0) close(pipeOut[1]);
  if (doorSocket >= 0) close(doorSocket);
}

DoorProcess::~DoorProcess() {
  if (!reaped_ && pid_ > 0) {
    killGroup();
    waitpid(pid_, nullptr, 0);
  }
  if (stdinPipe_ >= 0) close(stdinPipe_);
  if (stdoutPipe_ >= 0) close(stdoutPipe_);
  if (callerSocket_ >= 0) close(callerSocket_);
}

DoorProcess::Stream& DoorProcess::stream(Side side) {
  return streams_[static_cast<int>(side)];
}
const DoorProcess::Stream& DoorProcess::stream(Side side) const {
  return streams_[static_cast<int>(side)];
}

void DoorProcess::killGroup() {
  // The door leads its own session, so its group holds everything it started.
  kill(-pid_, SIGKILL);
}

void DoorProcess::noteExit() {
  if (exited_) return;
  siginfo_t info{};
  if (waitid(P_PID, pid_, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_) {
    exited_ = true;
    killGroup();  // leftovers only; the door itself is a zombie and holds its group id
    // From here the pid may be reused, which is why signal() and the destructor look at the flags
    // first.
    waitpid(pid_, &waitStatus_, 0);
    reaped_ = true;
  }
}

// One round: poll, read both sides, write, relay, and look for the door's end last. poll() only
// bounds the wait; its result is not consulted, so the descriptors must be non-blocking for the
// loops that read until EAGAIN.
void DoorProcess::pump(Seconds wait) {
  std::vector<pollfd> fds;
  auto watch = [&](int fd, short events) {
    if (fd < 0 || events == 0) return;
    for (auto& p : fds)
      if (p.fd == fd) {
        p.events |= events;
        return;
      }
    fds.push_back({fd, events, 0});
  };
  for (auto& s : streams_) {
    watch(s.readFd, POLLIN);
    // POLLOUT is asked for only with bytes waiting: an idle line is usually writable and would end
    // the poll at once.
    if (!s.pendingOut.empty()) watch(s.writeFd, POLLOUT);
  }
  if (receiver_) {
    watch(receiver_->output(), POLLIN);
    if (!toReceiver_.empty()) watch(receiver_->input(), POLLOUT);
  }
  int pidfd = exited_ ? -1 : openPidfd(pid_);
  if (pidfd >= 0) fds.push_back({pidfd, POLLIN, 0});
  int timeout =
      static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(wait).count());
  // No pidfd means no wake-up when the door ends, so the wait is cut short: a request for 500 ms
  // becomes 20.
  if (pidfd < 0 && !exited_) timeout = std::min(timeout, 20);
  poll(fds.data(), fds.size(), timeout);
  if (pidfd >= 0) close(pidfd);

  char buffer[4096];
  for (int side = 0; side < 2; ++side) {
    Stream& s = streams_[side];
    while (s.readFd >= 0) {
      ssize_t n = read(s.readFd, buffer, sizeof buffer);
      if (n > 0) {
        std::string_view raw(buffer, static_cast<size_t>(n));
        std::string data;
        const bool modemSide = side == static_cast<int>(Side::Modem);
        if (modemSide && options_.modemFraming) {
          // Framing is removed before anything is recorded, and a reply it makes joins pendingOut,
          // which the write loop below tries to send in this same round.
          options_.modemFraming->fromDoor(raw, data, s.pendingOut);
        } else {
          data = raw;
        }
        s.received += data;
        if (receiver_ && modemSide && receiver_->input() >= 0) toReceiver_ += data;
        continue;
      }
      // For a pipe or socket the end is final, and -1 stops poll() from reporting it forever;
      // writeFd is untouched. A pseudo-terminal master stays watched, as its slave can be opened
      // again.
      if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        // The door closed its standard output, or its end of the connection.
        if (s.readFd == stdoutPipe_ || s.readFd == callerSocket_) s.readFd = -1;
      }
      break;
    }
    while (!s.pendingOut.empty() && s.writeFd >= 0) {
      ssize_t n = write(s.writeFd, s.pendingOut.data(), s.pendingOut.size());
      if (n <= 0) break;
      s.pendingOut.erase(0, static_cast<size_t>(n));
    }
  }
  if (receiver_) {
    const std::string data = receiver_->takeOutput();
    // This data came after the write loop above had run, hence the second one below; otherwise the
    // receiver's answers would wait a further round.
    stream(Side::Modem).pendingOut +=
        options_.modemFraming ? options_.modemFraming->toDoor(data) : data;
    receiver_->feed(toReceiver_);
    Stream& modem = stream(Side::Modem);
    while (!modem.pendingOut.empty() && modem.writeFd >= 0) {
      ssize_t n = write(modem.writeFd, modem.pendingOut.data(), modem.pendingOut.size());
      if (n <= 0) break;
      modem.pendingOut.erase(0, static_cast<size_t>(n));
    }
  }
  noteExit();
}

void DoorProcess::drain() {
  for (;;) {
    size_t before = streams_[0].received.size() + streams_[1].received.size();
    pump(Seconds(0));
    if (streams_[0].received.size() + streams_[1].received.size() == before) return;
  }
}

void DoorProcess::send(Side side, std::string_view bytes) {
  Stream& s = stream(side);
  if (s.writeFd < 0) throw std::runtime_error("nothing to type on: that side is not connected");
  s.pendingOut.append(bytes);
  // Success means the bytes were written to the line, not that the door has read them.
  auto end = Clock::now() + std::chrono::seconds(5);
  while (!s.pendingOut.empty()) {
    if (Clock::now() >= end) fail("the door does not take typed bytes", side);
    pump(std::chrono::milliseconds(50));
  }
}

std::string DoorProcess::waitFor(Side side, std::string_view expected, Seconds deadline) {
  auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(deadline);
  for (;;) {
    Stream& s = stream(side);
    // With "Name? Y" received and nothing consumed, waiting for "? " finds it at 4, returns "Name?
    // " and sets consumed to 6, so the next search starts at Y.
    size_t at = s.received.find(expected, s.consumed);
    if (at != std::string::npos) {
      size_t stop = at + expected.size();
      std::string out = s.received.substr(s.consumed, stop - s.consumed);
      s.consumed = stop;
      return out;
    }
    if (exited_) {
      // The door's last bytes may still sit in the terminal, pipe or socket, so they are collected
      // and searched before the wait fails.
      drain();
      if (s.received.find(expected, s.consumed) != std::string::npos) continue;
      fail("the door ended (" + describeStatus(waitStatus_) + ") before this arrived:\n" +
               escapeBytes(expected),
           side);
    }
    if (Clock::now() >= end) fail("this did not arrive in time:\n" + escapeBytes(expected), side);
    pump(std::min<Seconds>(Seconds(0.5), std::chrono::duration_cast<Seconds>(end - Clock::now())));
  }
}

int DoorProcess::waitExit(Seconds deadline) {
  auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(deadline);
  // Pumping while waiting keeps a door with much output from blocking on a full line and never
  // ending.
  while (!exited_) {
    if (Clock::now() >= end) {
      killGroup();
      waitpid(pid_, &waitStatus_, 0);
      reaped_ = exited_ = true;
      fail("the door did not end in time; killed it", Side::Modem);
    }
    pump(std::min<Seconds>(Seconds(0.5), std::chrono::duration_cast<Seconds>(end - Clock::now())));
  }
  drain();
  if (!WIFEXITED(waitStatus_))
    fail("the door ended by " + describeStatus(waitStatus_), Side::Modem);
  return WEXITSTATUS(waitStatus_);
}

std::string DoorProcess::rest(Side side) {
  // A running door gets one round without waiting, so later output is left for the next call;
  // after its end, rounds repeat until nothing new comes.
  if (exited_)
    drain();
  else
    pump(Seconds(0));
  Stream& s = stream(side);
  std::string out = s.received.substr(s.consumed);
  s.consumed = s.received.size();
  return out;
}

const std::string& DoorProcess::transcript(Side side) const {
  return stream(side).received;
}

void DoorProcess::signal(int number) {
  if (!exited_) kill(pid_, number);
}

void DoorProcess::relayModem(Receiver& receiver) {
  // Only a pointer is kept, so the receiver must outlive further pumping. Bytes already read
  // before this call are not passed on.
  receiver_ = &receiver;
}

void DoorProcess::closeCallerLine() {
  Stream& modem = stream(Side::Modem);
  modem.pendingOut.clear();
  if (callerSocket_ >= 0) {
    close(callerSocket_);
    callerSocket_ = -1;
  }
  modem.readFd = modem.writeFd = -1;
}

void DoorProcess::fail(const std::string& what, Side side) {
  auto tail = [](const Stream& s) {
    std::string_view seen(s.received);
    std::string_view consumed = seen.substr(0, s.consumed);
    // Consumed text is cut to its last 300 bytes, so of 1000 only offsets 700 to 999 appear;
    // unconsumed text is shown in full.
    if (consumed.size() > 300) consumed = consumed.substr(consumed.size() - 300);
    return "  ...consumed before: " + escapeBytes(consumed) +
           "\n  ...not consumed yet: " + escapeBytes(seen.substr(s.consumed)) + "\n";
  };
  std::string message = what + "\n--- " + (side == Side::Modem ? "modem" : "console") + " side:\n" +
                        tail(stream(side)) + "--- " + (side == Side::Modem ? "console" : "modem") +
                        " side:\n" +
                        tail(stream(side == Side::Modem ? Side::Console : Side::Modem));
  throw std::runtime_error(message);
}

}  // namespace e2e
