// The preload library that gives end-to-end tests' pseudo-terminals modem lines, loaded here
// with dlopen and its ioctl called directly on real pseudo-terminals.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <fstream>
#include <sstream>
#include <string>

#include "SerialTestSupport.h"
#include "platform/posix/PosixSerialDevices.h"

namespace quorvine {
namespace {

using testing::PseudoTerminal;
using testing::ScopedEnv;
using IoctlFunction = int (*)(int, unsigned long, ...);

// The library sits in the build's lib/ beside the tests' bin/.
std::string libraryPath() {
  char self[PATH_MAX] = {};
  // readlink writes no terminating zero and returns the length, which is what the string is built
  // from.
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return {};
  std::string dir(self, static_cast<size_t>(n));
  // Cuts the program's own name and the slash before it: /build/bin/tests becomes /build/bin, from
  // which ../lib is reached.
  dir.erase(dir.find_last_of('/'));
  return dir + "/../lib/libmodemsim.so";
}

// Loads the library into this process and calls its ioctl through a pointer. The two environment
// variables tell it which terminal to simulate and which file holds the line states. Tests change
// that file and compare it with what the calls return.
class ModemSim : public ::testing::Test {
 protected:
  void SetUp() override {
    // RTLD_LOCAL keeps the library's ioctl out of symbol lookup for others, so only calls made
    // through ioctl_ reach it here.
    library_ = ::dlopen(libraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library_) GTEST_SKIP() << "build the modemsim target first: " << ::dlerror();
    ioctl_ = reinterpret_cast<IoctlFunction>(::dlsym(library_, "ioctl"));
    ASSERT_NE(ioctl_, nullptr);
    ASSERT_TRUE(line_.ok() && other_.ok());
    ASSERT_NE(::mkdtemp(dir_), nullptr);
    state_ = std::string(dir_) + "/lines";
    device_.emplace("QUORVINE_MODEMSIM_DEVICE", line_.slavePath());
    file_.emplace("QUORVINE_MODEMSIM_FILE", state_);
    fd_ = ::open(line_.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd_, 0);
  }
  void TearDown() override {
    // TearDown also runs when SetUp skipped or failed part of the way, so the handle and the
    // library may never have been opened.
    if (fd_ >= 0) ::close(fd_);
    ::unlink(state_.c_str());
    ::rmdir(dir_);
    if (library_) ::dlclose(library_);
  }
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // next ioctl reads it. Opening it truncates, which leaves just the one line.
  void writeState(const std::string& line) { std::ofstream(state_) << line << "\n"; }
  std::string readState() {
    std::ifstream in(state_);
    std::string line;
    std::getline(in, line);
    return line;
  }
  // Returns the TIOCM bits, or -1 when the call fails.
  int lines(int fd) {
    int bits = -1;
    return ioctl_(fd, TIOCMGET, &bits) == 0 ? bits : -1;
  }

  void* library_ = nullptr;
  IoctlFunction ioctl_ = nullptr;
  // Only line_ is named in QUORVINE_MODEMSIM_DEVICE. other_ is a terminal the library has to leave
  // alone.
  PseudoTerminal line_, other_;
  char dir_[32] = "/tmp/quorvine-modemsim-XXXXXX";
  std::string state_;
  std::optional<ScopedEnv> device_, file_;
  int fd_ = -1;
};

TEST_F(ModemSim, AnswersLineStateFromTheFile) {
  const struct {
    const char* line;
    int bits;
  } cases[] = {{"cts=1 dsr=1 dcd=1 dtr=0 rts=0", TIOCM_CTS | TIOCM_DSR | TIOCM_CAR},
               {"cts=0 dsr=1 dcd=0 dtr=1 rts=0", TIOCM_DSR | TIOCM_DTR},
               {"cts=1 dsr=0 dcd=1 dtr=1 rts=1", TIOCM_CTS | TIOCM_CAR | TIOCM_DTR | TIOCM_RTS}};
  for (const auto& c : cases) {
    // The file changes while fd_ stays open, so each call must read it afresh for the next row to
    // pass.
    writeState(c.line);
    EXPECT_EQ(lines(fd_), c.bits) << c.line;
  }
}

TEST_F(ModemSim, MissingFileReadsAsAModemThatIsReady) {
  // DTR and RTS are absent from the answer: without a file, the modem's three lines are on and the
  // door's two are off.
  EXPECT_EQ(lines(fd_), TIOCM_CTS | TIOCM_DSR | TIOCM_CAR);
}

TEST_F(ModemSim, SettingLinesRewritesOnlyDtrAndRts) {
  writeState("cts=0 dsr=1 dcd=0 dtr=0 rts=0");
  // The steps build on each other, each starting from the file the one before left. TIOCMSET
  // replaces instead of adding: given RTS and CAR it drops DTR to 0 and raises RTS, while dcd
  // stays 0 because carrier belongs to the modem.
  const struct {
    unsigned long request;
    int bits;
    const char* after;
  } steps[] = {{TIOCMBIS, TIOCM_DTR | TIOCM_RTS, "cts=0 dsr=1 dcd=0 dtr=1 rts=1"},
               {TIOCMBIC, TIOCM_RTS, "cts=0 dsr=1 dcd=0 dtr=1 rts=0"},
               {TIOCMSET, TIOCM_RTS | TIOCM_CAR, "cts=0 dsr=1 dcd=0 dtr=0 rts=1"},
               {TIOCMBIS, TIOCM_CTS, "cts=0 dsr=1 dcd=0 dtr=0 rts=1"}};  // not ours to set
  for (const auto& s : steps) {
    int bits = s.bits;
    EXPECT_EQ(ioctl_(fd_, s.request, &bits), 0);
    EXPECT_EQ(readState(), s.after);
  }
  // Through another handle on the same terminal: the device number decides, not the handle.
  const int again = ::open(line_.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(again, 0);
  // The state the last step left, dsr=1 and rts=1, read through the second handle.
  EXPECT_EQ(lines(again), TIOCM_DSR | TIOCM_RTS);
  ::close(again);
}

TEST_F(ModemSim, OtherDevicesAndOtherRequestsSeeTheRealIoctl) {
  writeState("cts=1 dsr=1 dcd=1 dtr=0 rts=0");
  const int otherFd = ::open(other_.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(otherFd, 0);
  int bits = 0;
  // Cleared first, so that the ENOTTY below is known to come from this call.
  errno = 0;
  // A real pseudo-terminal has no modem lines and refuses TIOCMGET. Had the library answered for
  // this one too, the call would return 0 with the file's bits.
  EXPECT_EQ(ioctl_(otherFd, TIOCMGET, &bits), -1);
  EXPECT_EQ(errno, ENOTTY);
  ::close(otherFd);

  serial_icounter_struct counts{};
  errno = 0;
  EXPECT_EQ(ioctl_(fd_, TIOCGICOUNT, &counts), -1) << "overrun counters are not faked";
  EXPECT_EQ(errno, ENOTTY);

  // Starts at -1 so that the 0 expected below must have been written by the call.
  int queued = -1;
  EXPECT_EQ(ioctl_(fd_, TIOCOUTQ, &queued), 0) << "a request the terminal answers goes through";
  EXPECT_EQ(queued, 0);
}

TEST_F(ModemSim, HungUpTerminalStaysHungUp) {
  writeState("cts=1 dsr=1 dcd=1 dtr=0 rts=0");
  // Closing the master hangs up the slave. The file still says every line is on, but the
  // terminal's EIO has to win, or the door would never notice that the caller has gone.
  line_.closeMaster();
  int bits = 0;
  errno = 0;
  EXPECT_EQ(ioctl_(fd_, TIOCMGET, &bits), -1);
  EXPECT_EQ(errno, EIO);
}

// The whole way: this test program runs again with the library preloaded, and the door's own
// serial device code sees and sets the simulated lines.
constexpr const char* childMark = "QUORVINE_MODEMSIM_TEST_CHILD";

// Runs in two roles. The parent prepares a terminal and a state file, then starts this same
// program with the library preloaded and only this test selected. The child finds the mark in its
// environment, does the real checks and returns early.
TEST(ModemSimPreloaded, DoorSeesAndSetsSimulatedLines) {
  if (::getenv(childMark)) {
    const std::string state = ::getenv("QUORVINE_MODEMSIM_FILE");
    const auto readState = [&] {
      std::ifstream in(state);
      std::string line;
      std::getline(in, line);
      return line;
    };
    PosixSerialDevices devices;
    {
      auto device = devices.openPort(0);
      const ModemLines lines = device->modemLines();
      EXPECT_TRUE(lines.cts);
      // These values come from the file the parent wrote: cts=1 dsr=1 dcd=0.
      EXPECT_TRUE(lines.dsr);
      EXPECT_FALSE(lines.dcd);
      // The arguments are DTR, then RTS, as the file shows afterwards.
      device->setModemLines(true, false);
      EXPECT_EQ(readState(), "cts=1 dsr=1 dcd=0 dtr=1 rts=0");
      // Leaves both lines down, so that the dtr=1 rts=1 seen after raiseModemLines can only be its
      // work.
      device->setModemLines(false, false);
    }
    // The block above has closed the device by now: an open port is locked, and raising the lines
    // has to work with nobody holding it.
    devices.raiseModemLines(0);
    EXPECT_EQ(readState(), "cts=1 dsr=1 dcd=0 dtr=1 rts=1");
    return;
  }

  const std::string library = libraryPath();
  if (::access(library.c_str(), R_OK) != 0) GTEST_SKIP() << "build the modemsim target first";
  PseudoTerminal line;
  ASSERT_TRUE(line.ok());
  char dir[] = "/tmp/quorvine-modemsim-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string state = std::string(dir) + "/lines";
  std::ofstream(state) << "cts=1 dsr=1 dcd=0 dtr=0 rts=0\n";

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The variables are set in the child alone, so the parent's later tests do not see them.
  // LD_PRELOAD is read when a program is loaded, so the fork must be followed by an exec.
  if (child == 0) {
    ::setenv(childMark, "1", 1);
    ::setenv("LD_PRELOAD", library.c_str(), 1);
    // Under the sanitizers the library comes before their runtime, which is harmless here.
    std::string asan = ::getenv("ASAN_OPTIONS") ? ::getenv("ASAN_OPTIONS") : "";
    ::setenv("ASAN_OPTIONS",
             (asan + (asan.empty() ? "" : ":") + "verify_asan_link_order=0").c_str(), 1);
    ::setenv("QUORVINE_MODEMSIM_DEVICE", line.slavePath().c_str(), 1);
    ::setenv("QUORVINE_MODEMSIM_FILE", state.c_str(), 1);
    ::setenv("QUORVINE_COM1", line.slavePath().c_str(), 1);
    const char* argv[] = {"unit_serialdev",
                          "--gtest_filter=ModemSimPreloaded.DoorSeesAndSetsSimulatedLines",
                          nullptr};
    ::execv("/proc/self/exe", const_cast<char* const*>(argv));
    ::_exit(127);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A failed expectation in the child makes its exit status nonzero, and a failed exec gives 127.
  // A child killed by a signal is caught by WIFEXITED.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the preloaded run failed";
  ::unlink(state.c_str());
  ::rmdir(dir);
}

}  // namespace
}  // namespace quorvine
