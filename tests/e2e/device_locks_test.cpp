// The UUCP lock file that minicom, cu and the uucp tools honour, while the door holds a device:
// a device another program holds is refused, the door's own lock carries its PID and goes when
// the door does, and the lock a killed door left behind is taken over.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "tests/e2e/DemoNode.h"
#include "tests/e2e/Harness.h"
#include "tests/e2e/LogPatterns.h"
#include "tests/e2e/Screen.h"
#include "tests/e2e/StartUpError.h"

namespace e2e {
namespace {

const char* const kF10 = "\x1b[21~";

std::string hdb(pid_t pid) {
  char text[16];
  std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
  return text;
}

// "LCK..pts_7" for /dev/pts/7.
std::string lockName(const std::string& device) {
  std::string name = device.substr(std::string("/dev/").size());
  for (char& c : name)
    if (c == '/') c = '_';
  return "LCK.." + name;
}

// Another program on the device, as minicom would be: alive as long as the test wants.
class OtherHolder {
 public:
  OtherHolder() {
    pid_ = fork();
    if (pid_ == 0) {
      pause();
      _exit(0);
    }
  }
  ~OtherHolder() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

struct LockedNode {
  LockedNode() {
    node.writeControl();
    mkdir(locks.c_str(), 0755);
  }
  DoorOptions options() const {
    DoorOptions options = node.options();
    options.env.push_back({"QUORVINE_LOCK_DIR", locks});
    return options;
  }
  std::string lockOf(const std::string& device) const { return locks + "/" + lockName(device); }

  DemoNode node;
  std::string locks = node.path("locks");
};

TEST(DeviceLock, DeviceHeldByAnotherProgramsLockIsError68) {
  LockedNode locked;
  OtherHolder minicom;
  DoorOptions options = locked.options();
  Pty modem;
  options.env.push_back({"QUORVINE_COM2", modem.slavePath()});
  const std::string lock = locked.lockOf(modem.slavePath());
  std::ofstream(lock) << hdb(minicom.pid());
  options.stderrFile = locked.node.path("stderr");  // the sysop's report apart from the console
  DoorProcess door(options);
  expectStartUpError(door, locked.node, 68);
  EXPECT_EQ(readFile(lock), hdb(minicom.pid())) << "another's lock is left alone";
}

class DoorsOwnLock : public ::testing::TestWithParam<bool> {};

TEST_P(DoorsOwnLock, HoldsTheDoorsPidWhileHeldAndGoesAfterTheRun) {
  const bool byTermination = GetParam();
  LockedNode locked;
  DoorProcess door(locked.options());
  const std::string lock = locked.lockOf(door.modemPty()->slavePath());
  door.waitFor(Side::Modem, "Select: ");
  EXPECT_EQ(readFile(lock), hdb(door.pid()));
  if (byTermination) {
    door.signal(SIGTERM);
  } else {
    door.send(Side::Console, kF10);
  }
  EXPECT_EQ(door.waitExit(), 0);
  EXPECT_FALSE(fileExists(lock));
}

INSTANTIATE_TEST_SUITE_P(Endings, DoorsOwnLock, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Sigterm" : "HotKey"; });

// A door killed outright cannot remove its lock; the next door on the line finds its holder gone
// and takes the lock over.
TEST(DeviceLock, StaleLockOfAKilledDoorIsTakenOver) {
  LockedNode locked;
  DoorProcess killed(locked.options());
  const std::string device = killed.modemPty()->slavePath();
  const std::string lock = locked.lockOf(device);
  killed.waitFor(Side::Modem, "Select: ");
  const pid_t formerHolder = killed.pid();
  killed.signal(SIGKILL);
  EXPECT_THROW(killed.waitExit(), std::runtime_error) << "SIGKILL ends it without a way out";
  ASSERT_EQ(readFile(lock), hdb(formerHolder)) << "the killed door's lock is left behind";

  DoorOptions options = locked.options();
  options.env.push_back({"QUORVINE_COM2", device});
  DoorProcess next(options);
  next.waitFor(Side::Console, "Select: ");
  EXPECT_EQ(readFile(lock), hdb(next.pid()));
  next.send(Side::Console, kF10);
  EXPECT_EQ(next.waitExit(), 0);
  EXPECT_FALSE(fileExists(lock));
}

}  // namespace
}  // namespace e2e
