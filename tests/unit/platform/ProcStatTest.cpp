// A process's parent as /proc tells it, whatever the process calls itself: the door signals its
// interpreter's children and the UUCP lock walks up its ancestors by it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/posix/ProcStat.h"

namespace quorvine::testing {
namespace {

TEST(ProcStat, ParentOfThisProcess) {
  EXPECT_EQ(parentOf(::getpid()), ::getppid());
}

// A command name may hold ")" and a line end; reading /proc/PID/stat only up to the first line
// end lost such a child's parent.
TEST(ProcStat, ParentOfAChildWhoseNameHoldsAParenthesisAndALineEnd) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::prctl(PR_SET_NAME, "x) S 1\nodd", 0, 0, 0);
    (void)!::write(ready[1], "x", 1);
    ::pause();
    ::_exit(0);
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  EXPECT_EQ(parentOf(child), ::getpid());
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
}

// PID 0 never has a /proc entry (a reaped child's PID may be taken again at once).
TEST(ProcStat, NothingForAProcessThatIsNotThere) {
  EXPECT_EQ(parentOf(0), std::nullopt);
  EXPECT_EQ(statFieldsOf("0"), std::nullopt);
}

// A process that ends between the open of its stat file and the read fails the read (ESRCH). A
// C++ stream would raise that as an exception, which no handler of a door looking for its
// program's children expects; the door's read says "nothing" instead.
TEST(ProcStat, AProcessThatEndsBetweenTheOpenAndTheReadIsNothingNotAnException) {
  const pid_t child = ::fork();
  if (child == 0) {
    ::pause();
    ::_exit(0);
  }
  const int stat = ::open(("/proc/" + std::to_string(child) + "/stat").c_str(), O_RDONLY);
  ASSERT_GE(stat, 0);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_EQ(readWholeFile(stat), std::nullopt);
  ::close(stat);
}

}  // namespace
}  // namespace quorvine::testing
