// The shared log file: positioned reads and writes, a lock that really excludes another open
// of the same file, and a full disk reported as such.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "TempDirectory.h"
#include "include/ErrorNumbers.h"
#include "platform/posix/PosixFileSystem.h"
#include "platform/posix/PosixSharedAppendFile.h"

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
  log->writeAt(0, "abc");
  log->writeAt(1, "XYZW");
  EXPECT_EQ(log->size(), 5u);
  EXPECT_EQ(log->readAt(1, 10), "XYZW");
  EXPECT_EQ(log->readAt(0, 2), "aX");
  EXPECT_EQ(log->readAt(9, 5), "");
  EXPECT_EQ(dir.readFile("Quorvine.log"), "aXYZW");
}

TEST_F(PosixSharedAppendFileTest, KeepsExistingContentWhenOpened) {
  dir.writeFile("quorvine.log", "old\x1a");
  auto log = files.openShared(dir.path() + "/QUORVINE.LOG");
  EXPECT_EQ(log->size(), 4u);
  log->writeAt(3, "new");
  EXPECT_EQ(dir.readFile("quorvine.log"), "oldnew");
}

TEST_F(PosixSharedAppendFileTest, LockExcludesAnotherDoorUntilUnlocked) {
  auto log = files.openShared(dir.path() + "/quorvine.log");
  // Another door: a separate open of the same file.
  int other = ::open((dir / "quorvine.log").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(other, 0);
  log->lock();
  EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), -1);
  EXPECT_EQ(errno, EWOULDBLOCK);
  log->unlock();
  EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  ::close(other);
}

TEST_F(PosixSharedAppendFileTest, AFullDiskRaisesDiskFull) {
  // /dev/full refuses every write with ENOSPC.
  auto full = files.openShared("/dev/full");
  try {
    full->writeAt(0, "entry");
    FAIL() << "the write was reported as taken";
  } catch (const DoorError& error) {
    EXPECT_EQ(error.number(), err::DiskFull);
  }
}

}  // namespace
}  // namespace quorvine::testing
