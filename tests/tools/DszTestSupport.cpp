#include "tests/tools/DszTestSupport.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/support/Spawn.h"

namespace quorvine::tooltest {

namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned char kIac = 255;
constexpr unsigned char kWill = 251;
constexpr unsigned char kWont = 252;
constexpr unsigned char kDo = 253;
constexpr unsigned char kDont = 254;
constexpr unsigned char kSb = 250;
constexpr unsigned char kSe = 240;
constexpr unsigned char kNop = 241;
constexpr unsigned char kBinary = 0;

// Leaves -1 behind, so closing twice is harmless and poll() skips the entry.
void closeFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

}  // namespace

Child spawnChild(const std::vector<std::string>& argv, const Environment& environment,
                 const ChildIo& io) {
  using testsupport::kDevNull;
  // An open descriptor in io.errors wins over the file name.
  std::string errFile = io.errors < 0 ? io.errFile : std::string();
  // Named from the child's directory.
  if (!errFile.empty() && errFile[0] != '/' && !io.workDir.empty())
    errFile = io.workDir + "/" + errFile;
  testsupport::SpawnOptions options;
  options.environment = {environment.begin(), environment.end()};
  options.workDir = io.workDir;
  options.input = io.input >= 0 ? io.input : kDevNull;
  options.output = io.output >= 0 ? io.output : kDevNull;
  options.errors = io.errors >= 0 ? io.errors : kDevNull;
  options.errorFile = errFile;
  options.handOn = {io.extra.begin(), io.extra.end()};
  options.closeOthers = false;
  const pid_t pid = testsupport::spawn(argv, options);
  // The pidfd becomes readable when the child ends, which lets run() and reapWithin() wait for it
  // in poll() with a time limit.
  return {pid, static_cast<int>(syscall(SYS_pidfd_open, pid, 0))};
}

void reap(Child& child) {
  if (!child.running()) return;
  int status = 0;
  // A signal can interrupt the wait; giving up then would leave the child a zombie with no status.
  while (waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
  }
  child.status = testsupport::exitCode(status);
  // Closing the pidfd is what makes running() false, so a second reap() returns at once and keeps
  // the stored status.
  closeFd(child.pidFd);
}

bool reapWithin(Child& child, std::chrono::milliseconds limit) {
  if (!child.running()) return true;
  pollfd wait{child.pidFd, POLLIN, 0};
  if (poll(&wait, 1, static_cast<int>(limit.count())) != 1) return false;
  reap(child);
  return true;
}

void stop(Child& child) {
  if (!child.running()) return;
  kill(child.pid, SIGKILL);
  reap(child);
}

bool goneWithin(pid_t pid, std::chrono::milliseconds limit) {
  const auto until = Clock::now() + limit;
  // The process is looked at before the clock, so even a limit of zero gets one real check.
  while (!processGone(pid)) {
    if (Clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

std::vector<pid_t> childrenOf(pid_t pid, std::chrono::milliseconds limit) {
  const auto until = Clock::now() + limit;
  for (;;) {
    std::vector<pid_t> children = testsupport::childrenOf(pid);
    // At the time limit the empty list is returned, so callers must check for it.
    if (!children.empty() || Clock::now() >= until) return children;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::string buildLibrary(const std::string& name) {
  return std::string(QUORVINE_LIB_DIR) + "/lib" + name + ".so";
}

Environment preloading(const std::vector<std::string>& libraries) {
  std::string list;
  for (const std::string& library : libraries) {
    list += (list.empty() ? "" : ":") + buildLibrary(library);
  }
  // Under the sanitizers the libraries come before their runtime, which is harmless here.
  std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
  // Options already set are kept: detect_leaks=0 becomes detect_leaks=0:verify_asan_link_order=0.
  asan += (asan.empty() ? "" : ":") + std::string("verify_asan_link_order=0");
  return {{"LD_PRELOAD", list}, {"ASAN_OPTIONS", asan}};
}

CallerSide::CallerSide(int lineEnd, Options options)
    : lineEnd_(lineEnd), options_(std::move(options)) {
  int toReceiver[2];
  int fromReceiver[2];
  // Close-on-exec keeps the relay's own pipe ends out of children started here. A stray copy of a
  // write end would hold back the end of file that tells the other side its peer has gone.
  if (pipe2(toReceiver, O_CLOEXEC) != 0 || pipe2(fromReceiver, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  ChildIo io;
  io.input = toReceiver[0];
  io.output = fromReceiver[1];
  io.errFile = options_.errFile;
  io.workDir = options_.dir;
  receiver_ = spawnChild(options_.receiver, {}, io);
  // The receiver has its own copies of these two ends. While ours stayed open, its exit would show
  // neither as end of file on receiverOut_ nor as an error when writing to receiverIn_.
  close(toReceiver[0]);
  close(fromReceiver[1]);
  receiverIn_ = toReceiver[1];
  receiverOut_ = fromReceiver[0];
  // One thread relays both directions, so a write that blocked on a full pipe or line would stop
  // the other direction too. What does not fit stays in the buffers.
  fcntl(receiverIn_, F_SETFL, O_NONBLOCK);
  fcntl(lineEnd_, F_SETFL, fcntl(lineEnd_, F_GETFL) | O_NONBLOCK);
}

// The line end is not closed here: it belongs to whoever passed it in.
CallerSide::~CallerSide() {
  stop(receiver_);
  closeFd(receiverIn_);
  closeFd(receiverOut_);
}

// The count is compared with all the data taken since construction, not since this call. A second
// call replaces an action that has not run yet.
void CallerSide::whenReceived(std::size_t bytes, std::function<void(CallerSide&)> action) {
  actAfter_ = bytes;
  action_ = std::move(action);
}

void CallerSide::dropReceiver() {
  stop(receiver_);
  closeFd(receiverIn_);
  closeFd(receiverOut_);
  toReceiver_.clear();
}

void CallerSide::takeRest(std::chrono::milliseconds quiet) {
  // The quiet time starts afresh after each piece, so it bounds the gaps and not the whole wait.
  // The bytes are added to fromLine_ as usual.
  pollfd wait{lineEnd_, POLLIN, 0};
  while (lineEnd_ >= 0 && poll(&wait, 1, static_cast<int>(quiet.count())) == 1) {
    char buffer[16384];
    const ssize_t got = read(lineEnd_, buffer, sizeof buffer);
    if (got <= 0) break;
    takeFromLine(buffer, static_cast<std::size_t>(got));
  }
}

void CallerSide::send(const std::string& bytes) {
  toLine_.insert(0, bytes);
  flushToLine();
}

void CallerSide::hangUp(std::function<void()> closeEnd) {
  closeEnd();
  // With -1 here run(), takeRest() and flushToLine() leave the line alone, so a descriptor number
  // reused after the close is not touched.
  lineEnd_ = -1;
  toLine_.clear();
}

void CallerSide::takeFromLine(const char* bytes, std::size_t size) {
  if (!options_.telnet) {
    fromLine_.append(bytes, size);
    if (receiverIn_ >= 0) toReceiver_.append(bytes, size);
    return;
  }
  // A decoder of its own, so that a fault shared by both ends of dsz's framing cannot hide.
  // States: 0 data, 1 after IAC, 2 after IAC WILL/WONT/DO/DONT, 3 in SB, 4 IAC in SB.
  for (std::size_t i = 0; i < size; ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    switch (telnetState_) {
      case 0:
        // The state lives in members because a command, or a CR NUL pair, may be split between two
        // reads. For example 255 253 0 (DO BINARY) goes through states 1 and 2 and back to 0,
        // adding nothing to fromLine_.
        if (byte == kIac) {
          telnetState_ = 1;
        } else if (!(options_.refuseBinary && afterCr_ && byte == 0)) {
          fromLine_ += static_cast<char>(byte);
          if (receiverIn_ >= 0) toReceiver_ += static_cast<char>(byte);
          afterCr_ = byte == '\r';
        } else {
          afterCr_ = false;
        }
        break;
      case 1:
        // A doubled 255 stands for one data byte of 255.
        if (byte == kIac) {
          fromLine_ += static_cast<char>(byte);
          if (receiverIn_ >= 0) toReceiver_ += static_cast<char>(byte);
          telnetState_ = 0;
        } else {
          commands_ += static_cast<char>(kIac);
          commands_ += static_cast<char>(byte);
          // WILL, WONT, DO and DONT are 251 to 254 and take an option byte. SB opens a block that
          // lasts until IAC SE, and anything else, such as NOP, is complete already.
          telnetState_ = byte >= kWill ? 2 : byte == kSb ? 3 : 0;
        }
        break;
      case 2: {
        // State 1 appended the verb last, so it is still at the end of commands_ until the option
        // byte is added.
        const auto verb = static_cast<unsigned char>(commands_.back());
        commands_ += static_cast<char>(byte);
        // WILL is refused with DONT and DO with WONT. The answer waits in toLine_ for the next
        // flush.
        if (byte == kBinary && (verb == kWill || verb == kDo) && options_.refuseBinary) {
          const std::string answer = {static_cast<char>(kIac),
                                      static_cast<char>(verb == kWill ? kDont : kWont),
                                      static_cast<char>(kBinary)};
          toLine_ += answer;
        } else if (byte == kBinary && (verb == kWill || verb == kDo)) {
          // The client agrees, with a command in between for good measure.
          const std::string answer = {
              static_cast<char>(kIac), static_cast<char>(kNop), static_cast<char>(kIac),
              static_cast<char>(verb == kWill ? kDo : kWill), static_cast<char>(kBinary)};
          toLine_ += answer;
        }
        telnetState_ = 0;
        break;
      }
      case 3:
        if (byte == kIac) telnetState_ = 4;
        break;
      case 4:
        // A doubled 255 inside the block goes back to state 3; the block ends at SE alone.
        telnetState_ = byte == kSe ? 0 : 3;
        break;
    }
  }
}

void CallerSide::flushToLine() {
  while (!toLine_.empty() && lineEnd_ >= 0) {
    const ssize_t done = write(lineEnd_, toLine_.data(), toLine_.size());
    // The unsent rest stays in toLine_, and run() asks for POLLOUT as long as there is some.
    if (done <= 0) return;
    toLine_.erase(0, static_cast<std::size_t>(done));
  }
}

void CallerSide::flushToReceiver() {
  while (!toReceiver_.empty() && receiverIn_ >= 0) {
    const ssize_t done = write(receiverIn_, toReceiver_.data(), toReceiver_.size());
    // A full pipe is temporary and keeps its bytes, whereas a broken one ends the relay to the
    // receiver. Getting an error here instead of dying depends on SIGPIPE being ignored, as
    // DszRun::SetUp arranges.
    if (done < 0 && errno == EAGAIN) return;
    if (done <= 0) {
      closeFd(receiverIn_);  // the receiver has gone
      toReceiver_.clear();
      return;
    }
    toReceiver_.erase(0, static_cast<std::size_t>(done));
  }
}

bool CallerSide::run(Child& dsz, std::chrono::seconds limit) {
  const auto until = Clock::now() + limit;
  while (dsz.running() || receiver_.running()) {
    // On a timeout both children are left as they are; the destructor later stops the receiver,
    // but not dsz.
    if (Clock::now() >= until) return false;
    // poll() ignores negative descriptors, so closed ends and reaped children drop out by
    // themselves. Write readiness is requested just while bytes are waiting, since an idle
    // writable descriptor would make the loop spin.
    pollfd fds[5] = {
        {lineEnd_, static_cast<short>(POLLIN | (toLine_.empty() ? 0 : POLLOUT)), 0},
        {receiverOut_, POLLIN, 0},
        {toReceiver_.empty() ? -1 : receiverIn_, POLLOUT, 0},
        {dsz.pidFd, POLLIN, 0},
        {receiver_.pidFd, POLLIN, 0},
    };
    // The short timeout brings the loop back to its deadline check when nothing happens.
    if (poll(fds, 5, 100) < 0 && errno != EINTR) return false;
    char buffer[16384];
    if (lineEnd_ >= 0 && (fds[0].revents & POLLIN)) {
      const ssize_t got = read(lineEnd_, buffer, sizeof buffer);
      if (got > 0) takeFromLine(buffer, static_cast<std::size_t>(got));
    }
    // The hang-up counts as well as data: the read then returns what is left in the pipe and
    // finally 0, which closes our end. Otherwise poll() would report the hang-up again at once.
    if (receiverOut_ >= 0 && (fds[1].revents & (POLLIN | POLLHUP))) {
      const ssize_t got = read(receiverOut_, buffer, sizeof buffer);
      if (got > 0) {
        std::string bytes(buffer, static_cast<std::size_t>(got));
        if (options_.telnet) {
          // Telnet framing on the way, a command in front of every piece.
          std::string framed = {static_cast<char>(kIac), static_cast<char>(kNop)};
          for (std::size_t i = 0; i < bytes.size(); ++i) {
            const char c = bytes[i];
            framed += c;
            // Data bytes of 255 are doubled so that dsz does not take them for commands. With
            // binary refused, A CR B leaves as IAC NOP A CR NUL B, while CR LF stays as it is.
            if (static_cast<unsigned char>(c) == kIac) framed += c;
            // The NVT's bare CR; at the end of a piece the next byte is not known yet.
            if (options_.refuseBinary && c == '\r' &&
                (i + 1 == bytes.size() || bytes[i + 1] != '\n'))
              framed += '\0';
          }
          bytes = framed;
        }
        toLine_ += bytes;
      } else {
        closeFd(receiverOut_);
      }
    }
    flushToReceiver();
    flushToLine();
    if (action_ && fromLine_.size() >= actAfter_) {
      // Moved out and cleared before the call, so it runs once and may itself set a new action
      // through whenReceived(). No bytes are relayed while it runs.
      auto action = std::move(action_);
      action_ = nullptr;
      actedAt_ = Clock::now();
      action(*this);
    }
    // The action may have reaped dsz already, with revents still set from before; reap() then does
    // nothing.
    if (fds[3].revents & POLLIN) reap(dsz);
    if (fds[4].revents & POLLIN) reap(receiver_);
  }
  return true;
}

std::string fakeSenderOutput(std::size_t size) {
  // The fixed seed lets the test compute the same bytes that the sender's process wrote. The size
  // must be at least 2 to hold the ending.
  std::string bytes = randomBytes(size, 5);
  bytes.replace(size - 2, 2, "OO");  // Zmodem's last word
  return bytes;
}

std::string fakeSenderDirectory(const ScratchDir& dir) {
  const std::string bin = dir / "bin";
  mkdir(bin.c_str(), 0755);
  for (const char* name : {"/sz", "/sx", "/sb"}) {
    // A link left by an earlier call is accepted, so the same directory can be asked for twice.
    if (symlink(toolPath("tool_tests").c_str(), (bin + name).c_str()) != 0 && errno != EEXIST) {
      throw std::runtime_error("cannot link the fake sender");
    }
  }
  return bin;
}

std::optional<SeenSettings> readSeenSettings(const std::string& path) {
  std::ifstream file(path);
  SeenSettings seen;
  unsigned long cflag = 0;
  unsigned long iflag = 0;
  // The fields are read in the order reportSettings() writes them. An empty or cut-off report
  // fails here and gives no result.
  if (!(file >> cflag >> iflag >> seen.inputIsTerminal >> seen.outputIsPipe >>
        seen.outputPipeBytes >> seen.outputIsTheLine >> seen.outputBlocks >> seen.processors)) {
    return std::nullopt;
  }
  seen.cflag = static_cast<tcflag_t>(cflag);
  seen.iflag = static_cast<tcflag_t>(iflag);
  file.ignore(1);  // the line end; the lock file follows as it was
  seen.lockFile.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  return seen;
}

void DszRun::SetUp() {
  // Writing to a receiver that has ended must return an error to flushToReceiver() instead of
  // killing the test program.
  signal(SIGPIPE, SIG_IGN);
  mkdir((dir_ / "recv").c_str(), 0755);
}

Child DszRun::spawnDsz(const std::vector<std::string>& words, const Environment& environment,
                       ChildIo io) const {
  std::vector<std::string> argv{toolPath("dsz")};
  argv.insert(argv.end(), words.begin(), words.end());
  if (io.errors < 0 && io.errFile.empty()) io.errFile = dir_ / "dsz.stderr";
  return spawnChild(argv, environment, io);
}

std::string DszRun::errors() const {
  return readFile(dir_ / "errors") + readFile(dir_ / "dsz.stderr");
}

void DszRun::expectSentWhole(const Child& dsz, CallerSide& caller, const ProtocolCase& protocol,
                             const std::string& original) const {
  EXPECT_EQ(dsz.status, 0) << errors();
  EXPECT_EQ(caller.receiver().status, 0) << readFile(dir_ / "recv.err");
  const std::string expected = asReceived(protocol, original);
  const std::string received = readFile(dir_ / "recv/GAME.ZIP");
  // Sizes are compared first and contents as a plain bool, so a failure does not print the whole
  // binary file.
  ASSERT_EQ(received.size(), expected.size());
  EXPECT_TRUE(received == expected) << "contents differ";
}

// Xmodem carries no file name, so rx is told one; the others learn it from the sender.
const ProtocolCase kProtocolCases[3] = {{"Zmodem", "sz", "-r", {"rz"}, false},
                                        {"Xmodem", "sx", "-c", {"rx", "GAME.ZIP"}, true},
                                        {"Ymodem", "sb", "-k", {"rb"}, false}};

std::string protocolTitle(const ::testing::TestParamInfo<ProtocolCase>& info) {
  return info.param.title;
}

void PrintTo(const ProtocolCase& protocol, std::ostream* out) {
  *out << protocol.title;
}

std::string asReceived(const ProtocolCase& protocol, const std::string& original) {
  std::string expected = original;
  // 40077 bytes leave 13 over a multiple of 128, so 115 are added to make 40192. The outer
  // remainder turns 128 into 0 when the file already fits.
  if (protocol.padded) expected.append((128 - original.size() % 128) % 128, '\x1a');
  return expected;
}

std::string awkwardBytes(std::size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  static const char kAwkward[] = {'\xff', '\x0d', '\x00', '\xff', '\x0d', '\x0a', '\xff'};
  std::string bytes(size, '\0');
  for (char& c : bytes) {
    const unsigned pick = generator();
    // About a quarter of the bytes are random. The value comes from higher bits than the two that
    // choose the branch, so the choice does not skew it.
    c = pick % 4 == 0 ? static_cast<char>(pick >> 8) : kAwkward[(pick >> 8) % sizeof kAwkward];
  }
  return bytes;
}

// The fake sender itself: runs before main() when this binary is started as "sz".
namespace {

[[noreturn]] void reportSettings(const std::string& path) {
  std::ofstream out(path);
  termios seen{};
  const char* line = std::getenv("QUORVINE_FAKE_SENDER_LINE");
  // O_NONBLOCK keeps the open from waiting for carrier, and O_NOCTTY keeps the line from becoming
  // the controlling terminal.
  const int fd = line ? open(line, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC) : -1;
  if (fd < 0 || tcgetattr(fd, &seen) != 0) _exit(3);
  struct stat output {};
  struct stat lineDevice {};
  fstat(STDOUT_FILENO, &output);
  fstat(fd, &lineDevice);
  const bool outputIsLine = S_ISCHR(output.st_mode) && output.st_rdev == lineDevice.st_rdev;
  const bool outputBlocks = (fcntl(STDOUT_FILENO, F_GETFL) & O_NONBLOCK) == 0;
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  sched_getaffinity(0, sizeof allowed, &allowed);
  out << static_cast<unsigned long>(seen.c_cflag) << ' ' << static_cast<unsigned long>(seen.c_iflag)
      << ' ' << isatty(STDIN_FILENO) << ' ' << (S_ISFIFO(output.st_mode) ? 1 : 0) << ' '
      << fcntl(STDOUT_FILENO, F_GETPIPE_SZ) << ' ' << outputIsLine << ' ' << outputBlocks << ' '
      << CPU_COUNT(&allowed) << '\n';
  if (const char* lock = std::getenv("QUORVINE_FAKE_SENDER_LOCK")) out << readFile(lock);
  // _exit() runs no destructors, so without this close the buffered report could be lost.
  out.close();
  _exit(0);
}

[[noreturn]] void sendBytes(std::size_t size) {
  const std::string bytes = fakeSenderOutput(size);
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t wrote = write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
    if (wrote <= 0) _exit(1);
    done += static_cast<std::size_t>(wrote);
  }
  // As lrzsz ends: on its standard input, the line it would have been given.
  tcdrain(STDIN_FILENO);
  // This discards whatever the far side has not yet taken, the loss that dsz has to prevent when
  // its line is a pseudo-terminal.
  tcflush(STDIN_FILENO, TCIOFLUSH);
  _exit(0);
}

[[noreturn]] void chatter(std::size_t size) {
  const std::string line = "sz: a progress report nobody reads, to fill a stalled terminal\n";
  // Whole lines are written, so the total is rounded up: 100 asks for two lines of 63 bytes, 126
  // in all.
  for (std::size_t done = 0; done < size; done += line.size()) {
    if (write(STDERR_FILENO, line.data(), line.size()) < 0) _exit(1);
  }
  _exit(0);
}

[[noreturn]] void sleepFor(long seconds) {
  timespec left{seconds, 0};
  // nanosleep() stores the remaining time in left, so an interrupted sleep continues instead of
  // starting over.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
  _exit(0);
}

const bool kRunAsFakeSender = [] {
  const char* what = std::getenv(kFakeSender);
  const std::string_view name = program_invocation_short_name;
  // Both the variable and the name must match, so the ordinary test program goes on to main() even
  // with the variable set.
  if (what == nullptr || (name != "sz" && name != "sx" && name != "sb")) return false;
  const std::string order = what;
  // Only the first colon splits, so a path may contain more. An order without one matches no
  // prefix below and ends with status 2.
  const std::string value = order.substr(order.find(':') + 1);
  if (order.rfind("bytes:", 0) == 0) sendBytes(std::strtoul(value.c_str(), nullptr, 10));
  if (order.rfind("report:", 0) == 0) reportSettings(value);
  if (order.rfind("sleep:", 0) == 0) sleepFor(std::strtol(value.c_str(), nullptr, 10));
  if (order.rfind("chatter:", 0) == 0) chatter(std::strtoul(value.c_str(), nullptr, 10));
  _exit(2);
}();

}  // namespace

}  // namespace quorvine::tooltest
