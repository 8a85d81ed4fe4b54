// Two names of one terminal are one line: the console (/dev/tty) and the pseudo-terminal a BBS
// gave the door as its standard input must be known to be the same, or the door would draw its
// local screen on the caller's line.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/posix/FileIdentity.h"

namespace quorvine {
namespace {

TEST(FileIdentity, TheControllingTerminalIsThePseudoTerminalBehindIt) {
  int master = -1, slave = -1;
  char name[64] = {};
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
  const pid_t child = fork();
  if (child == 0) {
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    const int console = open("/dev/tty", O_RDWR | O_NOCTTY);
    struct stat status {};
    fstat(slave, &status);
    const auto terminal = controllingTerminal();
    const bool ok = console >= 0 && sameFile(identityOf(console), identityOfPath(name)) &&
                    sameFile(identityOf(console), identityOf(slave)) && terminal &&
                    *terminal == status.st_rdev &&
                    isAnyOf(identityOf(console), {identityOf(slave)});
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  close(slave);
  close(master);
}

TEST(FileIdentity, TellsFilesApartAndPseudoTerminalsFromOtherDevices) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const int null = open("/dev/null", O_RDWR);
  EXPECT_TRUE(isPseudoTerminal(slave));
  EXPECT_FALSE(isPseudoTerminal(ends[0]));
  EXPECT_FALSE(isPseudoTerminal(null));
  EXPECT_TRUE(sameFile(identityOf(ends[0]), identityOf(ends[1])))
      << "a pipe's two ends are one file";
  EXPECT_FALSE(sameFile(identityOf(ends[0]), identityOf(slave)));
  EXPECT_FALSE(sameFile(identityOf(slave), identityOf(null)));
  EXPECT_FALSE(sameFile(identityOf(-1), identityOf(-1))) << "nothing known is nothing alike";
  for (int fd : {master, slave, ends[0], ends[1], null}) close(fd);
}

}  // namespace
}  // namespace quorvine
