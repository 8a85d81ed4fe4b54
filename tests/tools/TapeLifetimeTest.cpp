// tape started as the door starts it (through /bin/sh, which ends with the door) ends when the
// door dies, and leaves no temporary file beside DEST.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "tests/tools/ToolTestSupport.h"

namespace quorvine::tooltest {
namespace {

bool gone(pid_t pid) {
  return kill(pid, 0) != 0 && errno == ESRCH;
}

TEST(TapeLifetime, EndsWithTheDoorAndLeavesNoTemporaryFile) {
  ScratchDir dir;
  const std::string line = "cd '" + dir.path() +
                           "' && mkdir src && head -c 67108864 /dev/urandom > src/BIG.BIN && "
                           "tar -cf a.tar -C src BIG.BIN && rm -r src";
  ASSERT_EQ(std::system(line.c_str()), 0);
  const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  ASSERT_GE(inotify_add_watch(watch, dir.path().c_str(), IN_CREATE), 0);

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

  // The restore's temporary file is named after its process.
  pid_t tape = -1;
  for (int tries = 0; tries < 300 && tape < 0; ++tries) {
    pollfd ready{watch, POLLIN, 0};
    poll(&ready, 1, 100);
    char events[4096];
    const ssize_t got = read(watch, events, sizeof events);
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(events + at);
      const std::string name = event->len > 0 ? event->name : "";
      if (name.rfind(".OUT.BIN.tape-", 0) == 0) tape = std::atoi(name.c_str() + 14);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  close(watch);
  ASSERT_GT(tape, 0) << "no restore started";
  // Held still, so that the door dies while the copy is half written.
  ASSERT_EQ(kill(tape, SIGSTOP), 0);
  std::vector<std::string> names = dir.entries();
  const bool halfWritten = std::any_of(names.begin(), names.end(), [](const std::string& name) {
    return name.rfind(".OUT.BIN.tape-", 0) == 0;
  });

  kill(door, SIGKILL);
  waitpid(door, nullptr, 0);
  kill(tape, SIGCONT);
  for (int tenths = 0; tenths < 300 && !gone(tape); ++tenths) usleep(100000);
  EXPECT_TRUE(gone(tape)) << "tape outlived the door";
  if (!gone(tape)) kill(tape, SIGKILL);
  if (!halfWritten) GTEST_SKIP() << "the restore had finished before the door was killed";
  names = dir.entries();
  EXPECT_EQ(names, (std::vector<std::string>{"a.tar", "a.tar.lock"}))
      << "a temporary file or a copy was left";
}

}  // namespace
}  // namespace quorvine::tooltest
