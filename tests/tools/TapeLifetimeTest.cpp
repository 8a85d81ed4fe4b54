// tape started as the door starts it (through /bin/sh, which ends with the door) ends when the
// door dies, and leaves no temporary file beside DEST, however the restore is ended: also when
// tape itself is killed outright in the middle of writing the copy.

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <ostream>

#include "tests/support/Processes.h"
#include "tests/tools/ToolTestSupport.h"

namespace quorvine::tooltest {
namespace {

bool gone(pid_t pid) {
  return kill(pid, 0) != 0 && errno == ESRCH;
}

using testsupport::childrenOf;

// True once `pid` holds a file open in `dir` other than the archive: the copy it
// writes, named or not.
bool writesIn(pid_t pid, const std::string& dir) {
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  DIR* d = opendir(fds.c_str());
  if (d == nullptr) return false;
  bool writing = false;
  while (dirent* entry = readdir(d)) {
    char target[4096];
    const ssize_t n = readlink((fds + "/" + entry->d_name).c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    const std::string file(target, static_cast<std::size_t>(n));
    if (file.rfind(dir + "/", 0) == 0 && file != dir + "/a.tar") writing = true;
  }
  closedir(d);
  return writing;
}

enum class Killed { theDoor, tapeItself };

void PrintTo(Killed killed, std::ostream* out) {
  *out << (killed == Killed::theDoor ? "theDoor" : "tapeItself");
}

class TapeLifetime : public ::testing::TestWithParam<Killed> {};

TEST_P(TapeLifetime, EndsWithoutLeavingATemporaryFile) {
  ScratchDir dir;
  const std::string line = "cd '" + dir.path() +
                           "' && mkdir src && head -c 67108864 /dev/urandom > src/BIG.BIN && "
                           "tar -cf a.tar -C src BIG.BIN && rm -r src";
  ASSERT_EQ(std::system(line.c_str()), 0);

  // The door's stand-in: it starts the shell so that the shell ends with it, then waits.
  const pid_t door = fork();
  if (door == 0) {
    if (fork() == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      setenv("TAPE", (dir / "a.tar").c_str(), 1);
      const std::string command = "'" + toolPath("tape") + "' restore \\\\BIG.BIN '" +
                                  (dir / "OUT.BIN") + "' /v=1 >/dev/null";
      execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    for (;;) pause();
  }

  // tape is the shell's child; it is caught once it writes the copy.
  pid_t tape = -1;
  for (int tries = 0; tries < 3000 && tape < 0; ++tries) {
    for (pid_t shell : childrenOf(door))
      for (pid_t child : childrenOf(shell))
        if (writesIn(child, dir.path())) tape = child;
    if (tape < 0) usleep(10000);
  }
  ASSERT_GT(tape, 0) << "no restore started";
  // Held still, so that it dies while the copy is half written.
  ASSERT_EQ(kill(tape, SIGSTOP), 0);
  const std::vector<std::string> before = dir.entries();
  const bool halfWritten = writesIn(tape, dir.path()) &&
                           std::find(before.begin(), before.end(), "OUT.BIN") == before.end();

  if (GetParam() == Killed::theDoor) {
    kill(door, SIGKILL);
    waitpid(door, nullptr, 0);
    kill(tape, SIGCONT);
  } else {
    kill(tape, SIGKILL);
  }
  for (int tenths = 0; tenths < 300 && !gone(tape); ++tenths) usleep(100000);
  EXPECT_TRUE(gone(tape)) << "tape outlived the door";
  if (!gone(tape)) kill(tape, SIGKILL);
  if (GetParam() == Killed::tapeItself) {
    kill(door, SIGKILL);
    waitpid(door, nullptr, 0);
  }
  if (!halfWritten) GTEST_SKIP() << "the restore had finished before it was killed";
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"a.tar"})
      << "a temporary file or a copy was left";
}

INSTANTIATE_TEST_SUITE_P(Killed, TapeLifetime,
                         ::testing::Values(Killed::theDoor, Killed::tapeItself),
                         [](const auto& info) {
                           return info.param == Killed::theDoor ? "TheDoor" : "TapeItself";
                         });

}  // namespace
}  // namespace quorvine::tooltest
