// The sysop's progress line: its text, how often it is redrawn, and that it appears only on a
// terminal.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <limits>

#include "tests/support/Spawn.h"
#include "tests/tools/ToolTestSupport.h"
#include "tools/tape/Progress.h"

namespace quorvine::tape {
namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

struct BytesCase {
  std::uint64_t bytes;
  const char* text;
};

TEST(ProgressText, BytesInTheLargestFittingUnit) {
  // The rows sit on the edges between units: 1023 stays in bytes and 1024 moves up. kMiB - 1 is
  // 1023.999 KiB, which rounds to 1024.0 and so has to move on to the next unit. The largest value
  // is just under 2^64, and 2^64 / 2^60 gives the 16.0 EiB.
  const BytesCase cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KiB"},
      {1536, "1.5 KiB"},
      {kMiB - 1, "1.0 MiB"},  // not "1024.0 KiB"
      {12 * kMiB + kMiB / 2, "12.5 MiB"},
      {3 * 1024 * kMiB, "3.0 GiB"},
      {std::numeric_limits<std::uint64_t>::max(), "16.0 EiB"},
  };
  for (const BytesCase& c : cases) EXPECT_EQ(formatBytes(c.bytes), c.text) << c.bytes;
}

struct LineCase {
  const char* title;
  std::string name;
  ProgressState state;
  std::string line;
};

// GoogleTest finds this by argument-dependent lookup and prints the title instead of the struct's
// raw bytes.
void PrintTo(const LineCase& c, std::ostream* out) {
  *out << c.title;
}

class ProgressLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(ProgressLine, Reads) {
  const LineCase& c = GetParam();
  const std::string line = formatProgress(c.name, c.state);
  EXPECT_EQ(line, c.line);
  // One column less than a row of 80: a line that wrapped could not be redrawn with "\r", which
  // returns only to the start of the last row.
  EXPECT_LE(line.size(), 79u);
}

// 2^60 bytes, 1 EiB. A hundred times this no longer fits in 64 bits, so the case that uses it
// covers overflow in the percentage as well as its rounding.
const std::uint64_t kHuge = std::uint64_t{1} << 60;
// 134 characters. It has to stand above kLineCases, which reads it while being initialised: such
// objects are set up in the order they are defined.
const std::string kLongName = std::string(120, 'd') + "/Long.Name.Zip";

// Percentages round down: 12.5 of 40 is 31.25 and reads 31%. 100% is kept for done equal to total,
// which includes 0 of 0. The long name is cut to its last 52 characters so that the line fills the
// limit exactly: 6 for "tape: ", 3 for the dots, 52, and 18 for the figures make 79.
const LineCase kLineCases[] = {
    {"ScanningAFile",
     "GAME.ZIP",
     {ProgressPhase::scanning, 0, 40 * kMiB},
     "tape: scanning for GAME.ZIP  0 B of 40.0 MiB  0%"},
    {"ExtractingAMember",
     "GAME.ZIP",
     {ProgressPhase::extracting, 12 * kMiB + kMiB / 2, 40 * kMiB},
     "tape: GAME.ZIP  12.5 MiB of 40.0 MiB  31%"},
    {"ScanningATapeOfUnknownSize",
     "GAME.ZIP",
     {ProgressPhase::scanning, 3 * 1024 * kMiB, std::nullopt},
     "tape: scanning for GAME.ZIP  3.0 GiB"},
    {"LastByteMissingIsNotComplete",
     "BIG.BIN",
     {ProgressPhase::extracting, kHuge - 1, kHuge},
     "tape: BIG.BIN  1.0 EiB of 1.0 EiB  99%"},
    {"EmptyMemberIsComplete",
     "EMPTY.TXT",
     {ProgressPhase::extracting, 0, 0},
     "tape: EMPTY.TXT  0 B of 0 B  100%"},
    {"LongNameKeepsItsTail",
     kLongName,
     {ProgressPhase::extracting, 5, 5},
     "tape: ..." + kLongName.substr(kLongName.size() - 52) + "  5 B of 5 B  100%"},
};

// The title becomes part of the test's name, so titles must be unique and free of blanks and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, ProgressLine, ::testing::ValuesIn(kLineCases),
                         [](const auto& info) { return std::string(info.param.title); });

// A progress line drawn into a string, on a clock the test sets.
class ProgressDrawing : public ::testing::Test {
 protected:
  // Appends everything, carriage returns included, so screen_ holds the history of all draws and
  // not what a terminal would show at the end.
  Progress::Sink sink() {
    return [this](std::string_view bytes) { screen_.append(bytes); };
  }
  Progress::MonotonicMillis clock() {
    // Reads now_ at each call, so a test moves time by changing now_ and never sleeps.
    return [this] { return now_; };
  }
  std::string screen_;
  std::uint64_t now_ = 1000;
};

TEST_F(ProgressDrawing, RedrawsAtMostTenTimesASecondAndEndsWithTheLastState) {
  Progress progress("GAME.ZIP", sink(), clock());
  // Drawn at once, at 1000 ms. The call at 1050 falls within 100 ms of it and is dropped; the one
  // at 1100 is just due; the last, also at 1100, is left to finish.
  progress.extracting(0, 4096);
  now_ += 50;
  progress.extracting(1024, 4096);  // too soon: not drawn
  now_ += 50;
  progress.extracting(2048, 4096);
  progress.extracting(4096, 4096);  // too soon, but finish shows it
  progress.finish();
  EXPECT_EQ(screen_,
            "\rtape: GAME.ZIP  0 B of 4.0 KiB  0%"
            "\rtape: GAME.ZIP  2.0 KiB of 4.0 KiB  50%"
            "\rtape: GAME.ZIP  4.0 KiB of 4.0 KiB  100%\n");
}

TEST_F(ProgressDrawing, ShorterLineBlanksTheRestOfTheLongerOne) {
  Progress progress("GAME.ZIP", sink(), clock());
  progress.scanning(1024, 40 * kMiB);
  // Without this step the second line would come too soon to be drawn.
  now_ += 100;
  progress.extracting(0, 512);
  const std::string longer = "tape: scanning for GAME.ZIP  1.0 KiB of 40.0 MiB  0%";
  const std::string shorter = "tape: GAME.ZIP  0 B of 512 B  0%";
  // The lines are 52 and 32 characters long, so 20 blanks must follow the shorter one to wipe what
  // is left of the longer.
  EXPECT_EQ(screen_,
            "\r" + longer + "\r" + shorter + std::string(longer.size() - shorter.size(), ' '));
}

TEST_F(ProgressDrawing, MemberDataReadThroughTheArchiveDoesNotCountAsScanning) {
  Progress progress("GAME.ZIP", sink(), clock());
  progress.extracting(0, 512);
  now_ += 100;
  // A redraw is due by now, so it is the phase and not the interval that keeps the archive's own
  // position, 10240 of 40 MiB, out of the line.
  progress.scanning(10240, 40 * kMiB);
  progress.finish();
  EXPECT_EQ(screen_, "\rtape: GAME.ZIP  0 B of 512 B  0%\rtape: GAME.ZIP  0 B of 512 B  0%\n");
}

TEST_F(ProgressDrawing, AnUnfinishedLineIsEndedSoTheNextMessageStartsClean) {
  {
    Progress progress("GAME.ZIP", sink(), clock());
    progress.extracting(100, 512);
  }  // a failure unwinds past it
  // 100 of 512 is 19.5, shown as 19%. The newline comes from the destructor, as finish was never
  // called.
  EXPECT_EQ(screen_, "\rtape: GAME.ZIP  100 B of 512 B  19%\n");
  screen_.clear();
  { Progress unused("GAME.ZIP", sink(), clock()); }
  // Nothing was drawn, so there is no open line and the destructor must not add a newline.
  EXPECT_EQ(screen_, "");
}

}  // namespace
}  // namespace quorvine::tape

namespace quorvine::tooltest {
namespace {

// The real binary with its standard error on a pseudo-terminal, as when the sysop runs the door
// from a console, or on a pipe, as when it goes to a log.
class TapeProgressOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    writeArchive(dir_ / "a.tar", ArchiveFormat::ustar, ArchiveFilter::none,
                 {{"./filler.bin", randomBytes(300000, 3)}, {"./Game.Zip", kGame}});
  }

  // Runs `tape restore` with standard error on a fresh pseudo-terminal; returns what it showed.
  std::string restoreOnTerminal(const std::string& archive, ProgramResult& result) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_GE(master, 0);
    // The slave side can be opened only after both of these calls.
    grantpt(master);
    unlockpt(master);
    const int slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_GE(slave, 0);
    termios raw{};
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);  // the bytes as written, without CR added before LF
    tcsetattr(slave, TCSANOW, &raw);
    // dup2 leaves its copy without close-on-exec, so descriptor 2 outlives the exec although slave
    // itself does not.
    result = runProgram(toolPath("tape"), {"restore", "\\GAME.ZIP", dir_ / "GAME.ZIP"},
                        {{"TAPE", archive}}, [slave] { dup2(slave, STDERR_FILENO); });
    // The slave is still open here, so a blocking read would wait forever once the terminal is
    // empty; now it fails and ends the loop.
    fcntl(master, F_SETFL, O_NONBLOCK);
    std::string shown;
    char buffer[4096];
    for (ssize_t got; (got = read(master, buffer, sizeof buffer)) > 0;) {
      shown.append(buffer, static_cast<std::size_t>(got));
    }
    close(slave);
    close(master);
    return shown;
  }

  const std::string kGame = randomBytes(3 * 1024 * 1024, 4);
  ScratchDir dir_;
};

TEST_F(TapeProgressOutput, TerminalShowsTheMemberArrivingInFull) {
  ProgramResult result;
  const std::string shown = withoutRestoreTimes(restoreOnTerminal(dir_ / "a.tar", result));
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "");
  // The progress line, ended, then what tape did, on the same terminal.
  const std::size_t said = shown.find("tape: restored \\GAME.ZIP");
  ASSERT_NE(said, std::string::npos) << shown;
  // The first newline after the message is also the last byte shown, so nothing follows it.
  EXPECT_EQ(shown.substr(shown.find('\n', said)), "\n") << shown;
  const std::string progress = shown.substr(0, said);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front(), '\r');
  EXPECT_EQ(progress.back(), '\n') << "the line is left open";
  // Redraws are separated by "\r", so the text after the last one is the final state, perhaps with
  // blanks that wipe a longer line.
  const std::string last = progress.substr(progress.rfind('\r') + 1);
  EXPECT_EQ(last.substr(0, last.find_last_not_of(" \n") + 1),
            "tape: GAME.ZIP  3.0 MiB of 3.0 MiB  100%")
      << shown;
  EXPECT_TRUE(readFile(dir_ / "GAME.ZIP") == kGame) << "contents differ";
}

TEST_F(TapeProgressOutput, FailureMessageStartsOnACleanLine) {
  const std::string bytes = readFile(dir_ / "a.tar");
  // Cuts the archive halfway through the member's data, found by its first 64 bytes. The header
  // and 1.5 MiB stay readable, so progress is drawn before the failure.
  ASSERT_EQ(truncate((dir_ / "a.tar").c_str(),
                     static_cast<off_t>(bytes.find(kGame.substr(0, 64)) + kGame.size() / 2)),
            0);
  ProgramResult result;
  const std::string shown = restoreOnTerminal(dir_ / "a.tar", result);
  EXPECT_EQ(result.status, 5);
  // Progress lines also start with "tape: ", but only the error message goes on with the
  // directory's path.
  const std::size_t message = shown.find("tape: " + dir_.path());
  ASSERT_NE(message, std::string::npos) << shown;
  ASSERT_GT(message, 0u) << "no progress shown before the failure";
  EXPECT_EQ(shown[message - 1], '\n') << shown;
}

TEST_F(TapeProgressOutput, PipeGetsNoProgress) {
  const ProgramResult result = runProgram(
      toolPath("tape"), {"restore", "\\GAME.ZIP", dir_ / "GAME.ZIP"}, {{"TAPE", dir_ / "a.tar"}});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "");
  // Compared whole, so a single byte of progress in the pipe would fail it.
  EXPECT_EQ(withoutRestoreTimes(result.err), "tape: restored \\GAME.ZIP (" +
                                                 std::to_string(kGame.size()) + " bytes) to " +
                                                 (dir_ / "GAME.ZIP") + "\n");
}

}  // namespace
}  // namespace quorvine::tooltest

namespace quorvine::tooltest {
namespace {

// Waits for `pid` to end within a generous bound; kills it and says so when it does not.
int waitBounded(pid_t pid, int seconds) {
  for (int tenths = 0; tenths < seconds * 10; ++tenths) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      // A signal is reported as the shell does it: SIGTERM, 15, gives 143.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    usleep(100000);
  }
  kill(pid, SIGKILL);
  // Reaps the killed child. The -1 that follows cannot be mistaken for an exit status, which lies
  // between 0 and 255.
  waitpid(pid, nullptr, 0);
  return -1;
}

class TapeOnTerminals : public ::testing::Test {
 protected:
  void SetUp() override {
    writeArchive(dir_ / "a.tar", ArchiveFormat::ustar, ArchiveFilter::none,
                 {{"./Game.Zip", randomBytes(8 * 1024 * 1024, 9)}});
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master_, 0);
    grantpt(master_);
    unlockpt(master_);
    // Copied at once, since ptsname returns a static buffer that a later call may overwrite.
    slavePath_ = ptsname(master_);
  }
  void TearDown() override { close(master_); }

  // Starts a restore with standard error (and, for `callersLine`, standard input) on the
  // pseudo-terminal.
  pid_t start(const Environment& environment, bool callersLine) {
    const int fd = open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    testsupport::SpawnOptions options;
    options.environment = {environment.begin(), environment.end()};
    options.environment.push_back({"TAPE", dir_ / "a.tar"});
    options.errors = fd;
    if (callersLine) options.input = fd;
    options.output = testsupport::kDevNull;
    options.closeOthers = false;
    const pid_t pid = testsupport::spawn(
        {toolPath("tape"), "restore", "\\GAME.ZIP", dir_ / "GAME.ZIP", "/v=1"}, options);
    close(fd);
    return pid;
  }

  // Returns what has arrived since the last drain. This terminal is not put in raw mode, so a
  // newline arrives as CR LF.
  std::string drain() {
    fcntl(master_, F_SETFL, O_NONBLOCK);
    std::string shown;
    char buffer[4096];
    for (ssize_t got; (got = read(master_, buffer, sizeof buffer)) > 0;) shown.append(buffer, got);
    return shown;
  }

  ScratchDir dir_;
  int master_ = -1;
  std::string slavePath_;
};

// A sysop terminal that takes nothing (output stopped, as by Ctrl-S) must not hold the restore.
TEST_F(TapeOnTerminals, StoppedTerminalDoesNotHoldTheRestore) {
  const int slave = open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(slave, 0);
  // Suspends output, so that an ordinary write to this terminal blocks until TCOON.
  ASSERT_EQ(tcflow(slave, TCOOFF), 0);
  const pid_t pid = start({}, false);
  EXPECT_EQ(waitBounded(pid, 60), 0) << "the restore waited for the terminal";
  EXPECT_TRUE(fileExists(dir_ / "GAME.ZIP"));
  tcflow(slave, TCOON);
  close(slave);
}

// The caller's own line is no place for the sysop's progress, whatever form the door hands on.
TEST_F(TapeOnTerminals, CallersLineGetsNoProgress) {
  // One form says that the line is standard input, the other names the terminal by its path.
  for (const Environment& environment :
       {Environment{{"QUORVINE_COM1", "stdio"}}, Environment{{"QUORVINE_COM2", slavePath_}}}) {
    const pid_t pid = start(environment, true);
    EXPECT_EQ(waitBounded(pid, 60), 0);
    EXPECT_EQ(drain(), "") << environment.begin()->first;
  }
  // A sysop terminal of its own still shows it.
  const pid_t pid = start({{"QUORVINE_COM1", "stdio"}}, false);
  EXPECT_EQ(waitBounded(pid, 60), 0);
  EXPECT_NE(drain().find("tape: GAME.ZIP  8.0 MiB of 8.0 MiB  100%"), std::string::npos);
}

}  // namespace
}  // namespace quorvine::tooltest
