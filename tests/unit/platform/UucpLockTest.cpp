// The UUCP lock file as minicom and cu read it: taken atomically with our PID, refused while a
// live process holds it, taken over from a dead one, and gone again after the release.

#include <gtest/gtest.h>
#include <pty.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "platform/posix/UucpLock.h"
#include "tests/unit/platform/TempDirectory.h"

namespace quorvine::testing {
namespace {

// The PID stands right-aligned in ten columns with a line end: 1234 gives six spaces, the four
// digits and "\n", 11 characters in all. The tests compare whole files with this, so the padding
// counts.
std::string hdb(pid_t pid) {
  char text[16];
  std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
  return text;
}

// A process that lives until the test is done with it.
class Sleeper {
 public:
  Sleeper() {
    pid_ = ::fork();
    if (pid_ == 0) {
      ::pause();
      ::_exit(0);
    }
  }
  ~Sleeper() { end(); }
  void end() {
    // A failed fork leaves -1 here, and kill(-1) would signal every process we may signal. Past
    // this check the child is also reaped, because a zombie keeps its PID and would still look
    // alive to a check by PID.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_;
};

TEST(UucpLock, NamesTheDeviceAsTheUucpToolsDo) {
  EXPECT_EQ(UucpLock::lockName("/dev/ttyS0"), "LCK..ttyS0");
  // What follows /dev/ makes the name, with its slash turned into an underscore, so that the lock
  // stays a single file in the lock directory.
  EXPECT_EQ(UucpLock::lockName("/dev/pts/999999"), "LCK..pts_999999");

  int master = -1, slave = -1;
  char name[64];
  ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
  TempDirectory dir;
  // The link has another name and lies outside /dev, so the two lock names can agree only if
  // lockName follows it to the device.
  std::filesystem::create_symlink(name, dir / "modem");
  EXPECT_EQ(UucpLock::lockName(dir / "modem"), UucpLock::lockName(name))
      << "a symbolic link must find the device's own lock";
  ::close(master);
  ::close(slave);
}

TEST(UucpLock, TakesTheLockInHdbFormAndReleasesIt) {
  TempDirectory dir;
  UucpLock lock;
  auto result = lock.take("/dev/ttyS1", dir.path());
  ASSERT_EQ(result.outcome, UucpLock::Outcome::taken) << result.detail;
  EXPECT_EQ(result.path, dir / "LCK..ttyS1");
  // The whole content is compared, so a different width or a missing line end fails here.
  EXPECT_EQ(dir.readFile("LCK..ttyS1"), hdb(::getpid()));
  EXPECT_TRUE(lock.holds());
  lock.release();
  EXPECT_FALSE(dir.exists("LCK..ttyS1"));
  // Nothing else was left in the lock directory.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// Taken by root the lock is an unnamed file linked into place, by any other user a named one
// linked and removed: either way minicom finds it whole, 0644, and nothing else beside it.
TEST(UucpLock, AppearsWholeAndReadableForEveryUser) {
  struct Case {
    const char* who;
    bool asNobody;
  };
  for (const Case& c : {Case{"this process", false}, Case{"nobody", true}}) {
    SCOPED_TRACE(c.who);
    if (c.asNobody && ::geteuid() != 0) GTEST_SKIP() << "changing to nobody needs root";
    TempDirectory dir;
    std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
    const pid_t child = ::fork();
    if (child == 0) {
      ::umask(077);  // the mode is the lock's own, whatever the caller's umask
      if (c.asNobody) {
        const passwd* nobody = ::getpwnam("nobody");
        if (nobody == nullptr || ::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0)
          ::_exit(2);
      }
      UucpLock lock;
      auto result = lock.take("/dev/ttyS1", dir.path());
      if (result.outcome != UucpLock::Outcome::taken || !lock.holds()) ::_exit(3);
      // Gone without a release, the lock stays for the parent to read as another program would.
      ::kill(::getpid(), SIGKILL);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
    EXPECT_EQ(dir.readFile("LCK..ttyS1"), hdb(child));
    struct stat info {};
    ASSERT_EQ(::stat((dir / "LCK..ttyS1").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1)
        << "no temporary file left beside the lock";
  }
}

TEST(UucpLock, RefusesALockThatALiveProcessHolds) {
  TempDirectory dir;
  // Must outlive the take() below: the lock is refused because this PID belongs to a running
  // process.
  Sleeper minicom;
  dir.writeFile("LCK..ttyS1", hdb(minicom.pid()));
  UucpLock lock;
  auto result = lock.take("/dev/ttyS1", dir.path());
  EXPECT_EQ(result.outcome, UucpLock::Outcome::busy);
  EXPECT_EQ(result.holder, minicom.pid());
  EXPECT_FALSE(lock.holds());
  EXPECT_EQ(dir.readFile("LCK..ttyS1"), hdb(minicom.pid())) << "another's lock must stay";
  // Counts the directory's entries: the refused attempt must leave no file of its own beside the
  // other's lock.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(UucpLock, TakesOverTheLockOfAProcessThatHasGone) {
  TempDirectory dir;
  Sleeper gone;
  // The PID is copied while the child lives and the child is ended before the lock file is
  // written, so the file names a process that has gone.
  const pid_t deadPid = gone.pid();
  gone.end();
  for (const std::string& content : {hdb(deadPid), std::string("garbage\n")}) {
    dir.writeFile("LCK..ttyS0", content);
    // Dates the file an hour back, so both contents are tried as old locks; the test says nothing
    // of a file written just now.
    std::filesystem::last_write_time(
        dir / "LCK..ttyS0", std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
    // Built anew for each content and destroyed at the end of each pass. No release() is called,
    // so the check after the loop shows that the destructor removes the file.
    UucpLock lock;
    auto result = lock.take("/dev/ttyS0", dir.path());
    ASSERT_EQ(result.outcome, UucpLock::Outcome::taken) << content;
    EXPECT_EQ(dir.readFile("LCK..ttyS0"), hdb(::getpid()));
  }
  EXPECT_FALSE(dir.exists("LCK..ttyS0")) << "released when the holder went";
}

TEST(UucpLock, LeavesAnAncestorsLockWhereItIs) {
  TempDirectory dir;
  // The parent is alive as well, but take() must tell it from a stranger: the outcome is
  // heldByAncestor and not busy.
  dir.writeFile("LCK..ttyS0", hdb(::getppid()));
  {
    // The inner scope runs the destructor before the file is read again; a lock that was not taken
    // must not be removed by it.
    UucpLock lock;
    auto result = lock.take("/dev/ttyS0", dir.path());
    EXPECT_EQ(result.outcome, UucpLock::Outcome::heldByAncestor);
    EXPECT_FALSE(lock.holds());
  }
  EXPECT_EQ(dir.readFile("LCK..ttyS0"), hdb(::getppid()));
}

TEST(UucpLock, IsSkippedWhereNoLockDirectoryCanBeWritten) {
  UucpLock lock;
  auto result = lock.take("/dev/ttyS0", "/nonexistent/lock/directory");
  EXPECT_EQ(result.outcome, UucpLock::Outcome::skipped);
  // The detail has to name the directory that could not be used.
  EXPECT_NE(result.detail.find("/nonexistent/lock/directory"), std::string::npos) << result.detail;
}

TEST(UucpLock, ReleaseLeavesALockThatIsNoLongerOurs) {
  TempDirectory dir;
  Sleeper other;
  UucpLock lock;
  ASSERT_EQ(lock.take("/dev/ttyS0", dir.path()).outcome, UucpLock::Outcome::taken);
  // Changes the owner behind the lock object's back. release() therefore cannot trust that it once
  // took the lock; the PID now in the file decides whether it may be removed.
  dir.writeFile("LCK..ttyS0", hdb(other.pid()));  // broken and taken by someone else
  lock.release();
  EXPECT_EQ(dir.readFile("LCK..ttyS0"), hdb(other.pid()));
}

}  // namespace
}  // namespace quorvine::testing
