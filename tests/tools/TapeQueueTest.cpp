// Many nodes, one drive: restores of one tape take turns in the order they started, across
// accounts, and a waiter that goes leaves the queue at once. The drive is a remote one behind
// a stand-in for ssh that takes seconds per session and notes when each run's session starts
// and ends; each run tells its place through the progress pipe the door reads.

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>
#include <sstream>

#include "tests/support/Spawn.h"
#include "tests/tools/TapeQueueFiles.h"
#include "tests/tools/ToolTestSupport.h"
#include "tools/tape/TapeQueue.h"

namespace quorvine::tooltest {
namespace {

constexpr uid_t kNobody = 65534;
constexpr int kProgressFd = 3;
const std::string kServer = "/usr/sbin/rmt-tar";
const std::string kGame = randomBytes(300000, 7);

std::uint64_t nowMillis() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000 +
         static_cast<std::uint64_t>(now.tv_nsec) / 1000000;
}

std::vector<std::string> namesIn(const std::string& directory) {
  std::vector<std::string> names;
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  return names;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// One run of tape restore, its progress pipe read as it comes.
struct Restore {
  pid_t pid = -1;
  int progress = -1;
  std::string said;  // the progress lines so far
  int status = -1;

  // Reads the pipe until a line `line` has come, the pipe closes or `seconds` have passed.
  bool awaitLine(const std::string& line, int seconds = 20) {
    const std::uint64_t deadline = nowMillis() + static_cast<std::uint64_t>(seconds) * 1000;
    for (;;) {
      const std::vector<std::string> lines = linesOfSaid();
      if (std::find(lines.begin(), lines.end(), line) != lines.end()) break;
      const std::uint64_t now = nowMillis();
      if (now >= deadline || !readSome(static_cast<int>(deadline - now))) return false;
    }
    return true;
  }
  int finish() {
    while (readSome(20000)) {
    }
    int raw = 0;
    waitpid(pid, &raw, 0);
    close(progress);
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return status;
  }
  std::vector<std::string> linesOfSaid() const {
    return linesOf(said.substr(0, said.rfind('\n') + 1));
  }

 private:
  bool readSome(int millis) {
    pollfd ready{progress, POLLIN, 0};
    if (poll(&ready, 1, millis) <= 0) return false;
    char buffer[512];
    const ssize_t got = read(progress, buffer, sizeof buffer);
    if (got <= 0) return false;
    said.append(buffer, static_cast<std::size_t>(got));
    return true;
  }
};

class TapeQueueRuns : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every account of the tests reaches the archive, the stand-ins and the copies.
    chmod(dir_.path().c_str(), 0755);
    mkdir((dir_ / "out").c_str(), 0777);
    chmod((dir_ / "out").c_str(), 0777);
    writeArchive(dir_ / "a.tar", ArchiveFormat::ustar, ArchiveFilter::none,
                 {{"./filler.bin", randomBytes(2 * 1024 * 1024, 8)}, {"./GAME.ZIP", kGame}});
    writeFile(dir_ / "drive.log", "");
    chmod((dir_ / "drive.log").c_str(), 0666);
    writeFile(dir_ / "ssh-standin",
              "#!/bin/sh\n"
              "# Stands in for ssh to a slow drive: ignores the host, runs the server here, and\n"
              "# notes when each run's session starts and ends.\n"
              "for last; do :; done\n"
              "echo \"start $NODE $(date +%s.%N)\" >> '" +
                  (dir_ / "drive.log") +
                  "'\n"
                  "sleep \"$DRIVE_SECONDS\"\n"
                  "$last\n"
                  "echo \"end $NODE $(date +%s.%N)\" >> '" +
                  (dir_ / "drive.log") + "'\n");
    chmod((dir_ / "ssh-standin").c_str(), 0755);
  }

  void TearDown() override { EXPECT_EQ(queueFilesOf(tapeName()), std::vector<std::string>{}); }

  std::string tapeName() const { return "localhost:" + (dir_ / "a.tar"); }
  std::string copyOf(unsigned node) const { return dir_ / ("out/GAME" + std::to_string(node)); }

  // Restore by node `node`, as root or as nobody, the drive holding it `driveSeconds`.
  Restore start(unsigned node, bool asNobody = false, const std::string& driveSeconds = "1",
                Environment more = {}) {
    Environment environment{{"TAPE", tapeName()},
                            {"RSH", dir_ / "ssh-standin"},
                            {"TAPE_RMT", kServer},
                            {"TAPE_INDEX", dir_ / "none.idx"},
                            {"NODE", std::to_string(node)},
                            {"DRIVE_SECONDS", driveSeconds},
                            {"QUORVINE_PROGRESS_FD", std::to_string(kProgressFd)}};
    for (const auto& [name, value] : more) environment[name] = value;
    const std::string tape = toolPath("tape");
    const std::string errors = dir_ / ("out/err" + std::to_string(node));
    const std::string copy = copyOf(node);
    int ends[2];
    EXPECT_EQ(pipe2(ends, O_CLOEXEC), 0);
    Restore run;
    testsupport::SpawnOptions options;
    options.environment = {environment.begin(), environment.end()};
    options.input = options.output = testsupport::kDevNull;
    options.errorFile = errors;
    options.errorFileFlags = O_WRONLY | O_CREAT | O_TRUNC;
    options.errorFileMode = 0666;
    options.handOn = {{kProgressFd, ends[1]}};
    options.closeOthers = false;
    if (asNobody) {
      options.beforeExec = [] {
        if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(126);
      };
    }
    run.pid = testsupport::spawn({tape, "restore", "\\GAME.ZIP", copy, "/v=1"}, options);
    close(ends[1]);
    run.progress = ends[0];
    return run;
  }

  // Starts the runs one after another, each once it holds its place: the first once its
  // session has begun, every later one once it reports the runs before it.
  std::vector<Restore> startInTurn(unsigned count) {
    std::vector<Restore> runs;
    for (unsigned node = 0; node < count; ++node) {
      runs.push_back(start(node));
      if (node == 0) {
        EXPECT_TRUE(sessionBegan(0)) << "the first run never reached the drive";
      } else {
        EXPECT_TRUE(runs.back().awaitLine("wait " + std::to_string(node))) << runs.back().said;
      }
    }
    return runs;
  }

  bool sessionBegan(unsigned node) {
    for (int tenths = 0; tenths < 200; ++tenths) {
      if (readFile(dir_ / "drive.log").find("start " + std::to_string(node) + " ") !=
          std::string::npos)
        return true;
      usleep(100000);
    }
    return false;
  }

  // The drive's sessions as the stand-in noted them: node and start and end times, in the
  // order they started. Fails the test where two overlap.
  std::vector<unsigned> sessionsInOrder() {
    struct Session {
      unsigned node;
      double start = 0, end = 0;
    };
    std::vector<Session> sessions;
    for (const std::string& line : linesOf(readFile(dir_ / "drive.log"))) {
      std::istringstream fields(line);
      std::string what;
      unsigned node = 0;
      double at = 0;
      fields >> what >> node >> at;
      if (what == "start") {
        sessions.push_back({node, at, 0});
      } else {
        EXPECT_FALSE(sessions.empty() || sessions.back().node != node || sessions.back().end != 0)
            << "the session of node " << node << " ended inside another:\n"
            << readFile(dir_ / "drive.log");
        if (!sessions.empty()) sessions.back().end = at;
      }
    }
    std::vector<unsigned> order;
    for (std::size_t i = 0; i < sessions.size(); ++i) {
      if (i > 0) {
        EXPECT_LE(sessions[i - 1].end, sessions[i].start) << "node " << sessions[i].node;
      }
      order.push_back(sessions[i].node);
    }
    return order;
  }

  void expectRestored(unsigned node) {
    EXPECT_TRUE(readFile(copyOf(node)) == kGame) << "node " << node << ": contents differ";
  }

  ScratchDir dir_;
};

std::vector<unsigned> upTo(unsigned count) {
  std::vector<unsigned> nodes(count);
  for (unsigned n = 0; n < count; ++n) nodes[n] = n;
  return nodes;
}

// What one run told the door: its places in the queue counting down, the reading, the end.
void expectReport(Restore& run, unsigned before, std::uint64_t archiveSize) {
  const std::vector<std::string> lines = run.linesOfSaid();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "done") << run.said;
  if (before > 0) {
    EXPECT_EQ(lines.front(), "wait " + std::to_string(before)) << run.said;
  }
  unsigned last = before;
  bool reading = false;
  for (const std::string& line : lines) {
    if (line.rfind("wait ", 0) == 0) {
      const unsigned place = static_cast<unsigned>(std::stoul(line.substr(5)));
      EXPECT_FALSE(reading) << "waits after reading: " << run.said;
      EXPECT_LE(place, last) << run.said;
      last = place;
    } else if (line.rfind("read ", 0) == 0) {
      reading = true;
      std::istringstream fields(line.substr(5));
      std::uint64_t done = 0, total = 0;
      fields >> done >> total;
      EXPECT_EQ(total, archiveSize) << line;
      EXPECT_LE(done, total) << line;
    } else {
      EXPECT_EQ(line, "done") << run.said;
    }
  }
  EXPECT_TRUE(reading) << run.said;
}

class InTurn : public TapeQueueRuns, public ::testing::WithParamInterface<unsigned> {};

TEST_P(InTurn, AllSucceedInTheOrderStarted) {
  const unsigned count = GetParam();
  std::vector<Restore> runs = startInTurn(count);
  const std::uint64_t size = readFile(dir_ / "a.tar").size();
  for (unsigned node = 0; node < count; ++node) {
    SCOPED_TRACE("node " + std::to_string(node));
    EXPECT_EQ(runs[node].finish(), 0) << readFile(dir_ / ("out/err" + std::to_string(node)));
    expectRestored(node);
    expectReport(runs[node], node, size);
    // The error file's line for the restore: how long it waited, how long it took.
    const std::string err = readFile(dir_ / ("out/err" + std::to_string(node)));
    EXPECT_NE(err.find("tape: GAME.ZIP: waited "), std::string::npos) << err;
    EXPECT_NE(err.find(" for the tape, "), std::string::npos) << err;
  }
  EXPECT_EQ(sessionsInOrder(), upTo(count));
}

INSTANTIATE_TEST_SUITE_P(TapeQueue, InTurn, ::testing::Values(2u, 8u),
                         [](const auto& info) { return std::to_string(info.param) + "Restores"; });

// A waiter whose TAPE_WAIT runs out gives up with "tape busy"; the rest go on.
TEST_F(TapeQueueRuns, WaitEndsAtTapeWait) {
  Restore first = start(0, false, "4");
  ASSERT_TRUE(sessionBegan(0));
  Restore impatient = start(1, false, "1", {{"TAPE_WAIT", "1"}});
  ASSERT_TRUE(impatient.awaitLine("wait 1")) << impatient.said;
  Restore patient = start(2);
  EXPECT_EQ(impatient.finish(), 9);
  const std::string said = readFile(dir_ / "out/err1");
  EXPECT_NE(said.find("tape busy: " + tapeName() + " still had 1 run before this one after 1 s"),
            std::string::npos)
      << said;
  EXPECT_EQ(impatient.linesOfSaid(), (std::vector<std::string>{"wait 1", "done"}));
  EXPECT_FALSE(fileExists(copyOf(1)));
  EXPECT_EQ(first.finish(), 0);
  EXPECT_EQ(patient.finish(), 0);
  expectRestored(2);
  EXPECT_EQ(sessionsInOrder(), (std::vector<unsigned>{0, 2}));
}

// Waiters ended by SIGTERM (as the door ends its program's group) and by SIGKILL leave the
// queue at once: the run behind them moves up while the first still holds the drive.
TEST_F(TapeQueueRuns, KilledWaitersLeaveTheQueue) {
  Restore first = start(0, false, "4");
  ASSERT_TRUE(sessionBegan(0));
  std::vector<Restore> waiting;
  for (unsigned node = 1; node <= 3; ++node) {
    waiting.push_back(start(node));
    ASSERT_TRUE(waiting.back().awaitLine("wait " + std::to_string(node))) << waiting.back().said;
  }
  kill(waiting[0].pid, SIGTERM);
  kill(waiting[1].pid, SIGKILL);
  EXPECT_TRUE(waiting[2].awaitLine("wait 1", 3)) << waiting[2].said;
  EXPECT_EQ(readFile(dir_ / "drive.log").find("end 0"), std::string::npos)
      << "the first run ended before the queue moved up";
  EXPECT_EQ(waiting[0].finish(), 128 + SIGTERM);
  EXPECT_EQ(waiting[1].finish(), 128 + SIGKILL);
  EXPECT_EQ(first.finish(), 0);
  EXPECT_EQ(waiting[2].finish(), 0);
  expectRestored(0);
  expectRestored(3);
  EXPECT_FALSE(fileExists(copyOf(1)));
  EXPECT_FALSE(fileExists(copyOf(2)));
  EXPECT_EQ(sessionsInOrder(), (std::vector<unsigned>{0, 3}));
}

// The door's account and root share one queue: root's run first, nobody's behind it, root's
// again behind that.
TEST_F(TapeQueueRuns, RootAndNobodyShareTheQueue) {
  Restore first = start(0, false, "2");
  ASSERT_TRUE(sessionBegan(0));
  Restore nobody = start(1, true);
  ASSERT_TRUE(nobody.awaitLine("wait 1")) << nobody.said;
  Restore third = start(2);
  ASSERT_TRUE(third.awaitLine("wait 2")) << third.said;
  for (Restore* run : {&first, &nobody, &third}) {
    EXPECT_EQ(run->finish(), 0) << readFile(dir_ / "out/err1");
  }
  for (unsigned node = 0; node < 3; ++node) expectRestored(node);
  struct stat info {};
  ASSERT_EQ(stat(copyOf(1).c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, kNobody);
  EXPECT_EQ(sessionsInOrder(), upTo(3));
}

// The queue's directory and tickets, as the first account makes them, are open to the others:
// root makes the directory under a closed umask, nobody then queues behind root's ticket and
// clears away the ones that root's killed runs left, of its own tape and of another.
TEST(TapeQueueFiles, RootFirstThenNobody) {
  ScratchDir dir;
  chmod(dir.path().c_str(), 0755);
  const std::string directory = dir / "queue";
  const mode_t umaskWas = umask(077);
  auto held = std::make_unique<tape::TapeQueue>(directory, "file-test");
  umask(umaskWas);
  struct stat info {};
  ASSERT_EQ(stat(directory.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0777u);
  // Tickets of root's that no run holds any longer, as SIGKILL leaves them: one of this tape,
  // one of a tape that no run will read again.
  for (const char* key : {"file-test", "file-gone"}) {
    const pid_t killed = fork();
    if (killed == 0) {
      tape::TapeQueue dying(directory, key);
      raise(SIGKILL);
    }
    waitpid(killed, nullptr, 0);
  }
  EXPECT_EQ(namesIn(directory).size(), 3u);

  const auto asNobody = [&](const std::function<int()>& body) {
    const pid_t child = fork();
    if (child == 0) {
      if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(126);
      _exit(body());
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  };
  // Behind root's live ticket; the dead one is not counted, and is gone after the look.
  EXPECT_EQ(asNobody([&] {
              tape::TapeQueue mine(directory, "file-test");
              return static_cast<int>(mine.ahead());
            }),
            1);
  held.reset();
  EXPECT_EQ(asNobody([&] {
              tape::TapeQueue mine(directory, "file-test");
              return static_cast<int>(mine.ahead());
            }),
            0);
  EXPECT_EQ(namesIn(directory), std::vector<std::string>{}) << "tickets were left";
}

// `tape list` and `tape index` take their turn like a restore: behind a run that has the tape
// they wait, and give up at TAPE_WAIT; once it is free they run.
TEST(TapeQueueTurns, ListAndIndexWaitTheirTurnToo) {
  ScratchDir dir;
  writeArchive(dir / "a.tar", ArchiveFormat::ustar, ArchiveFilter::none, {{"./GAME.ZIP", kGame}});
  const Environment environment{
      {"TAPE", dir / "a.tar"}, {"TAPE_INDEX", dir / "a.idx"}, {"TAPE_WAIT", "1"}};
  for (const char* action : {"list", "index"}) {
    SCOPED_TRACE(action);
    auto held = holdTape(dir / "a.tar");
    const ProgramResult waited = runProgram(toolPath("tape"), {action}, environment);
    EXPECT_EQ(waited.status, 9) << waited.err;
    EXPECT_NE(waited.err.find("tape busy: " + (dir / "a.tar") + " still had 1 run"),
              std::string::npos)
        << waited.err;
    held.reset();
    const ProgramResult ran = runProgram(toolPath("tape"), {action}, environment);
    EXPECT_EQ(ran.status, 0) << ran.err;
  }
  EXPECT_EQ(queueFilesOf(dir / "a.tar"), std::vector<std::string>{});
}

}  // namespace
}  // namespace quorvine::tooltest
