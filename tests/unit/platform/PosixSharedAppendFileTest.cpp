// The shared log file: positioned reads and writes, a writers' lock that lives in a lock file of
// the door's own (so a reader's lock on the log holds nobody), a write the system refuses given
// back as such, and a log that is not a regular file refused before anything is written through.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

#include "TempDirectory.h"
#include "include/ErrorNumbers.h"
#include "platform/posix/PosixFileSystem.h"
#include "platform/posix/PosixSharedAppendFile.h"
#include "tests/fakes/ErrorOf.h"

namespace quorvine::testing {
namespace {

class PosixSharedAppendFileTest : public ::testing::Test {
 protected:
  TempDirectory dir;
  PosixFileSystem files;
};

TEST_F(PosixSharedAppendFileTest, WritesAndReadsAtOffsets) {
  auto log = files.openShared(dir.path() + "\\Quorvine.log");
  EXPECT_EQ(log->size(), 0u);
  EXPECT_EQ(log->writeAt(0, "abc").taken, 3u);
  auto outcome = log->writeAt(1, "XYZW");
  EXPECT_EQ(outcome.taken, 4u);
  EXPECT_EQ(outcome.refusal, "");
  EXPECT_EQ(log->size(), 5u);
  EXPECT_EQ(log->readAt(1, 10), "XYZW");
  EXPECT_EQ(log->readAt(0, 2), "aX");
  EXPECT_EQ(log->readAt(9, 5), "");
  log->truncate(2);
  EXPECT_EQ(dir.readFile("Quorvine.log"), "aX");
  EXPECT_EQ(log->path(), dir / "Quorvine.log");
}

TEST_F(PosixSharedAppendFileTest, KeepsExistingContentWhenOpened) {
  dir.writeFile("quorvine.log", "old\x1a");
  auto log = files.openShared(dir.path() + "/QUORVINE.LOG");
  EXPECT_EQ(log->size(), 4u);
  log->writeAt(3, "new");
  EXPECT_EQ(dir.readFile("quorvine.log"), "oldnew");
}

TEST_F(PosixSharedAppendFileTest, WritersExcludeEachOtherOnALockFileOfTheirOwn) {
  auto log = files.openShared(dir.path() + "/quorvine.log");
  EXPECT_EQ(log->lockPath(), dir / "quorvine.log.lock");
  struct stat status;
  ASSERT_EQ(::lstat(log->lockPath().c_str(), &status), 0);
  EXPECT_TRUE(S_ISREG(status.st_mode));
  EXPECT_EQ(status.st_mode & 0777, 0600u);

  // Any account that may read the log may lock it; that holds no writer.
  int reader = ::open((dir / "quorvine.log").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  ASSERT_EQ(::flock(reader, LOCK_EX | LOCK_NB), 0);
  ASSERT_TRUE(log->tryLock());
  // Another door: a separate open of the same lock file.
  int other = ::open(log->lockPath().c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(other, 0);
  EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), -1);
  EXPECT_EQ(errno, EWOULDBLOCK);
  log->unlock();
  ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  EXPECT_FALSE(log->tryLock()) << "the other door holds it now";
  ::close(other);
  EXPECT_TRUE(log->tryLock());
  log->unlock();
  ::close(reader);
}

TEST_F(PosixSharedAppendFileTest, AWiderLockFileOfOurOwnIsNarrowed) {
  dir.writeFile("quorvine.log.lock", "");
  ::chmod((dir / "quorvine.log.lock").c_str(), 0666);
  files.openShared(dir.path() + "/quorvine.log");
  struct stat status;
  ASSERT_EQ(::stat((dir / "quorvine.log.lock").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
}

// Something planted where the lock file belongs is never opened through: the lock moves to one
// under /run/lock named after the log, which every door of this log finds alike.
TEST_F(PosixSharedAppendFileTest, APlantedLockFileIsPassedOverForOneUnderRunLock) {
  if (::access("/run/lock", W_OK) != 0) GTEST_SKIP() << "/run/lock is not writable here";
  dir.writeFile("target", "keep");
  ASSERT_EQ(::symlink((dir / "target").c_str(), (dir / "quorvine.log.lock").c_str()), 0);
  auto log = files.openShared(dir.path() + "/quorvine.log");
  auto again = files.openShared(dir.path() + "/quorvine.log");
  EXPECT_EQ(log->lockPath().rfind("/run/lock/quorvine-log-", 0), 0u) << log->lockPath();
  EXPECT_EQ(again->lockPath(), log->lockPath());
  ASSERT_TRUE(log->tryLock());
  EXPECT_FALSE(again->tryLock());
  log->unlock();
  EXPECT_EQ(dir.readFile("target"), "keep");
  ::unlink(log->lockPath().c_str());
}

struct PlantedLog {
  const char* name;
  std::function<void(const TempDirectory&)> plant;
};

// A log that is not a regular file is refused at once: a FIFO would block the open, a device
// would be written to (and a serial port's lines raised), a link would be written through.
TEST_F(PosixSharedAppendFileTest, ALogThatIsNotARegularFileIsRefused) {
  const PlantedLog cases[] = {
      {"symbolic link to a file",
       [](const TempDirectory& d) {
         d.writeFile("elsewhere", "other's");
         ::symlink((d / "elsewhere").c_str(), (d / "quorvine.log").c_str());
       }},
      {"dangling symbolic link",
       [](const TempDirectory& d) {
         ::symlink((d / "nothing").c_str(), (d / "quorvine.log").c_str());
       }},
      {"FIFO", [](const TempDirectory& d) { ::mkfifo((d / "quorvine.log").c_str(), 0600); }},
      {"device",
       [](const TempDirectory& d) { ::symlink("/dev/null", (d / "quorvine.log").c_str()); }},
      {"directory", [](const TempDirectory& d) { d.makeDirectory("quorvine.log"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDirectory d;
    c.plant(d);
    EXPECT_EQ(errorOf([&] { files.openShared(d / "quorvine.log"); }), err::PathFileAccessError);
    EXPECT_FALSE(d.exists("nothing")) << "nothing is created through a link";
    EXPECT_FALSE(d.exists("quorvine.log.lock")) << "nor a lock file for a log refused";
    if (d.exists("elsewhere")) {
      EXPECT_EQ(d.readFile("elsewhere"), "other's");
    }
  }
  EXPECT_EQ(errorOf([&] { files.openShared("/dev/full"); }), err::PathFileAccessError);
}

// A file that may not grow further: the write takes what fits and says why it stopped.
TEST_F(PosixSharedAppendFileTest, ARefusedWriteGivesWhatWasTakenAndTheReason) {
  auto log = files.openShared(dir.path() + "/quorvine.log");
  struct rlimit before;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = before;
  small.rlim_cur = 1000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto outcome = log->writeAt(900, std::string(200, 'x'));
  ::setrlimit(RLIMIT_FSIZE, &before);
  ::signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(outcome.taken, 100u);
  EXPECT_EQ(outcome.refusal, "pwrite " + (dir / "quorvine.log") + ": File too large");
  EXPECT_EQ(log->size(), 1000u);
}

}  // namespace
}  // namespace quorvine::testing
