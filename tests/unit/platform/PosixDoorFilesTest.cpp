// The door's own files on the real file system: only regular files are read, and at once
// whatever else lies there; the restored copy's host path, identity, availability test, hold
// and deletion.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "TempDirectory.h"
#include "include/ErrorNumbers.h"
#include "platform/posix/PosixCopyHold.h"
#include "platform/posix/PosixFileSystem.h"
#include "tests/fakes/ErrorOf.h"

namespace quorvine::testing {
namespace {

// Sets $QUORVINE_LOCK_DIR for one test.
class LockDirectory {
 public:
  explicit LockDirectory(const std::string& path) {
    if (const char* old = std::getenv("QUORVINE_LOCK_DIR")) previous_ = old;
    ::setenv("QUORVINE_LOCK_DIR", path.c_str(), 1);
  }
  ~LockDirectory() {
    if (previous_)
      ::setenv("QUORVINE_LOCK_DIR", previous_->c_str(), 1);
    else
      ::unsetenv("QUORVINE_LOCK_DIR");
  }

 private:
  std::optional<std::string> previous_;
};

// The names in a directory below the scratch one, sorted.
std::vector<std::string> namesIn(const TempDirectory& dir, const std::string& relative) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir / relative))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class DoorFiles : public ::testing::Test {
 protected:
  DoorFiles() {
    dir.makeDirectory("dl");
    dir.makeDirectory("locks");
    dir.writeFile("plain.dat", "plain");
    ::mkfifo((dir / "fifo").c_str(), 0600);
    ::symlink((dir / "plain.dat").c_str(), (dir / "link").c_str());
    ::link((dir / "plain.dat").c_str(), (dir / "hard").c_str());
    socket_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string socketPath = dir / "socket";
    socketPath.copy(address.sun_path, sizeof address.sun_path - 1);
    ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  ~DoorFiles() override { ::close(socket_); }

  TempDirectory dir;
  LockDirectory lockDirectory{dir / "locks"};
  PosixFileSystem files;
  int socket_ = -1;
};

struct KindCase {
  const char* name;
  std::string path;  // below the scratch directory, "" for /dev/null
  int readError;     // readFile, checkReadable, readOrCreate
  int offerError;    // checkOfferable
};

// A FIFO would hold an open for reading until a writer came; a device may act when opened.
// Neither is opened at all: each is refused at once, as are sockets and symbolic links.
TEST_F(DoorFiles, OnlyRegularFilesAreReadAndOffered) {
  const KindCase cases[] = {
      // A second name (a hard link) is refused as a symbolic link is: for the control and
      // caller files at once, and a copy with two names is never offered.
      {"RegularFileWithTwoNames", "plain.dat", err::PathFileAccessError, err::FileNotFound},
      {"HardLink", "hard", err::PathFileAccessError, err::FileNotFound},
      {"Fifo", "fifo", err::PathFileAccessError, err::FileNotFound},
      {"SymbolicLink", "link", err::PathFileAccessError, err::FileNotFound},
      {"Socket", "socket", err::PathFileAccessError, err::FileNotFound},
      {"Directory", "dl", err::PathFileAccessError, err::FileNotFound},
      {"Device", "", err::PathFileAccessError, err::FileNotFound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = c.path.empty() ? std::string("/dev/null") : dir / c.path;
    EXPECT_EQ(errorOf([&] { files.readFile(path, 10); }), c.readError);
    EXPECT_EQ(errorOf([&] { files.checkReadable(path); }), c.readError);
    EXPECT_EQ(errorOf([&] { files.readOrCreate(path, 10); }), c.readError);
    EXPECT_EQ(errorOf([&] { files.checkOfferable(path); }), c.offerError);
  }
}

TEST_F(DoorFiles, ACopyWithOneNameIsOfferedWithItsIdentity) {
  dir.writeFile("dl/GAME.ZIP", "game");
  CopyIdentity found = files.checkOfferable(dir / "dl/GAME.ZIP");
  EXPECT_EQ(files.identify(dir / "dl/GAME.ZIP"), found);
  EXPECT_EQ(errorOf([&] { files.checkOfferable(dir / "hard"); }), err::FileNotFound);
  EXPECT_EQ(errorOf([&] { files.checkOfferable(dir / "dl/OTHER.ZIP"); }), err::FileNotFound);
  EXPECT_EQ(errorOf([&] { files.checkOfferable(dir / "none/GAME.ZIP"); }), err::PathNotFound);
}

// A restore writes a new file under the name; an open that only reads changes nothing.
TEST_F(DoorFiles, AFileWrittenAnewUnderTheNameHasANewIdentity) {
  dir.writeFile("dl/GAME.ZIP", "old");
  auto before = files.identify(dir / "dl/GAME.ZIP");
  ASSERT_TRUE(before);
  files.readFile(dir / "dl/GAME.ZIP", 10);
  EXPECT_EQ(files.identify(dir / "dl/GAME.ZIP"), before);
  dir.writeFile("dl/new", "new");
  ::rename((dir / "dl/new").c_str(), (dir / "dl/GAME.ZIP").c_str());
  EXPECT_NE(files.identify(dir / "dl/GAME.ZIP"), before);
  EXPECT_FALSE(files.identify(dir / "dl/none"));
}

TEST_F(DoorFiles, HostPathsResolveWhatExistsAndKeepTheRest) {
  dir.makeDirectory("Down Loads/Sub");
  dir.writeFile("Down Loads/game.zip", "");
  const struct {
    std::string name;
    std::string host;
  } cases[] = {
      {dir.path() + "\\DOWN LOADS\\GAME.ZIP", dir / "Down Loads/game.zip"},
      {dir.path() + "/down loads/sub/NEW.ZIP", dir / "Down Loads/Sub/NEW.ZIP"},
      {dir.path() + "\\NODIR\\Sub\\x", dir / "NODIR/Sub/x"},
      {dir.path() + "/plain.dat/x", dir / "plain.dat/x"},
  };
  for (const auto& c : cases) EXPECT_EQ(files.hostPath(c.name), c.host) << c.name;
}

TEST_F(DoorFiles, RemoveCopyDeletesOnlyTheFileItWasGiven) {
  dir.writeFile("dl/GAME.ZIP", "game");
  CopyIdentity found = files.checkOfferable(dir / "dl/GAME.ZIP");
  dir.writeFile("dl/new", "another file");
  ::rename((dir / "dl/new").c_str(), (dir / "dl/GAME.ZIP").c_str());
  EXPECT_FALSE(files.removeCopy(dir / "dl/GAME.ZIP", found));
  EXPECT_TRUE(dir.exists("dl/GAME.ZIP"));
  found = files.checkOfferable(dir / "dl/GAME.ZIP");
  EXPECT_TRUE(files.removeCopy(dir / "dl/GAME.ZIP", found));
  EXPECT_FALSE(dir.exists("dl/GAME.ZIP"));
  EXPECT_EQ(errorOf([&] { files.removeCopy(dir / "dl/GAME.ZIP", found); }), err::FileNotFound);
}

// Two nodes on one downloadDir: each holds the name while it offers and sends the copy.
TEST_F(DoorFiles, AHeldCopyCannotBeTakenForDeletionByAnotherNode) {
  dir.writeFile("dl/GAME.ZIP", "game");
  auto sending = files.holdCopy(dir / "dl/GAME.ZIP");
  auto answeringQ = files.holdCopy(dir / "dl/GAME.ZIP");
  ASSERT_TRUE(sending);
  ASSERT_TRUE(answeringQ);
  EXPECT_FALSE(answeringQ->takeExclusive());
  sending.reset();
  EXPECT_TRUE(answeringQ->takeExclusive());
}

TEST_F(DoorFiles, TheLockFileIsTheDoorsOwnAndGoesWithTheLastHolder) {
  dir.writeFile("dl/GAME.ZIP", "game");
  auto first = PosixCopyHold::take(dir / "dl/GAME.ZIP");
  auto second = PosixCopyHold::take(dir / "dl/GAME.ZIP");
  ASSERT_TRUE(first && second);
  const std::string lockPath = first->lockPath();
  EXPECT_EQ(lockPath.rfind(dir / "locks/quorvine-copy,", 0), 0u) << lockPath;
  struct stat status {};
  ASSERT_EQ(::lstat(lockPath.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  EXPECT_EQ(dir.readFile("dl/GAME.ZIP"), "game") << "the copy itself is not the lock";
  first.reset();
  EXPECT_EQ(::lstat(lockPath.c_str(), &status), 0) << "still held by the second";
  second.reset();
  EXPECT_NE(::lstat(lockPath.c_str(), &status), 0);
}

// Every spelling of the directory finds the one lock.
TEST_F(DoorFiles, OneLockWhateverTheDirectoryIsCalled) {
  ::symlink((dir / "dl").c_str(), (dir / "alias").c_str());
  auto direct = PosixCopyHold::take(dir / "dl/GAME.ZIP");
  auto viaAlias = PosixCopyHold::take(dir / "alias/GAME.ZIP");
  ASSERT_TRUE(direct && viaAlias);
  EXPECT_EQ(direct->lockPath(), viaAlias->lockPath());
  EXPECT_FALSE(viaAlias->takeExclusive());
}

// A symbolic link planted where the lock file goes is not followed.
TEST_F(DoorFiles, APlantedLinkIsNoLockFile) {
  const std::string lockPath = PosixCopyHold::lockPathIn(dir / "locks", dir / "dl/GAME.ZIP");
  dir.writeFile("victim", "keep");
  ::symlink((dir / "victim").c_str(), lockPath.c_str());
  auto hold = PosixCopyHold::take(dir / "dl/GAME.ZIP");
  ASSERT_TRUE(hold);
  EXPECT_NE(hold->lockPath(), lockPath) << "taken beside the copy instead";
  hold.reset();
  EXPECT_EQ(dir.readFile("victim"), "keep");
}

// Without a lock directory to write in, the lock file lies beside the copy, under a name no
// caller can ask for.
TEST_F(DoorFiles, WithoutALockDirectoryTheLockLiesBesideTheCopy) {
  LockDirectory none(dir / "no-such-directory");
  auto hold = PosixCopyHold::take(dir / "dl/GAME.ZIP");
  ASSERT_TRUE(hold);
  EXPECT_EQ(hold->lockPath(), dir / "dl/.game.zip,quorvine-lock");
  hold.reset();
  EXPECT_FALSE(dir.exists("dl/.game.zip,quorvine-lock"));
}

// GAME.ZIP and game.zip are one name: one lock, and one spelling for the copy, whatever the
// letter case each node was given.
TEST_F(DoorFiles, EveryLetterCaseOfTheNameHasOneLockAndOneSpelling) {
  struct SpellingCase {
    const char* name;
    const char* onDisk;  // the file already in downloadDir, or nothing
    const char* first;   // the first node's name
    const char* second;  // the second node's, while the first holds its own
    const char* settled;
  };
  for (const SpellingCase& c : {
           SpellingCase{"NothingThere", nullptr, "GAME.ZIP", "game.zip", "GAME.ZIP"},
           SpellingCase{"NothingThereOtherWay", nullptr, "game.zip", "GAME.ZIP", "game.zip"},
           SpellingCase{"TheFileThereWins", "Game.Zip", "GAME.ZIP", "game.zip", "Game.Zip"},
       }) {
    SCOPED_TRACE(c.name);
    TempDirectory scratch;
    scratch.makeDirectory("dl");
    LockDirectory locks(scratch / "dl");
    if (c.onDisk) scratch.writeFile(std::string("dl/") + c.onDisk, "the sysop's");
    auto first = files.holdCopy(scratch / "dl/" + c.first);
    auto second = files.holdCopy(scratch / "dl/" + c.second);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->copyPath(), scratch / "dl/" + c.settled);
    EXPECT_EQ(second->copyPath(), scratch / "dl/" + c.settled);
    EXPECT_FALSE(second->takeExclusive()) << "the other spelling is held";
  }
}

// What a door killed outright (SIGKILL) leaves, and what two doors leave that go at the same
// moment, is removed by the next hold that goes; a lock file somebody holds stays.
TEST_F(DoorFiles, LockFilesThatNobodyHoldsAreRemoved) {
  const std::string stale = dir / "locks/quorvine-copy,1,2,killed.zip";
  const std::string staleBeside = dir / "dl/.killed.zip,quorvine-lock";
  dir.writeFile("locks/quorvine-copy,1,2,killed.zip", "KILLED.ZIP");
  dir.writeFile("dl/.killed.zip,quorvine-lock", "");
  dir.writeFile("locks/LCK..ttyS1", "      1234\n");
  dir.writeFile("dl/.other,quorvine-lock.txt", "a sysop's file");
  // Another account's is left to that account's doors (as root, any file could be removed).
  const bool root = ::geteuid() == 0;
  dir.writeFile("locks/quorvine-copy,1,3,others.zip", "");
  if (root) {
    ASSERT_EQ(::chown((dir / "locks/quorvine-copy,1,3,others.zip").c_str(), 65534, 65534), 0);
  }
  auto heldElsewhere = PosixCopyHold::take(dir / "dl/OTHER.ZIP");
  ASSERT_TRUE(heldElsewhere);
  auto hold = PosixCopyHold::take(dir / "dl/GAME.ZIP");
  ASSERT_TRUE(hold);
  const std::string own = hold->lockPath();
  hold.reset();
  EXPECT_FALSE(dir.exists("locks/quorvine-copy,1,2,killed.zip"));
  EXPECT_FALSE(dir.exists("dl/.killed.zip,quorvine-lock"));
  EXPECT_FALSE(std::filesystem::exists(own));
  EXPECT_TRUE(std::filesystem::exists(heldElsewhere->lockPath())) << "a held lock file went";
  EXPECT_TRUE(dir.exists("locks/LCK..ttyS1")) << "not the door's";
  EXPECT_TRUE(dir.exists("dl/.other,quorvine-lock.txt")) << "not the door's";
  EXPECT_EQ(dir.exists("locks/quorvine-copy,1,3,others.zip"), root) << "another account's";
  heldElsewhere.reset();
  std::vector<std::string> left{"LCK..ttyS1"};
  if (root) left.push_back("quorvine-copy,1,3,others.zip");
  EXPECT_EQ(namesIn(dir, "locks"), left);
}

// A node that opens a lock file while another removes it never holds a file without a name:
// holds taken and let go on two threads at once always end with a named, held lock file while
// either holds it, and with none once both have gone.
TEST_F(DoorFiles, ARemovalRacingATakerNeverLeavesAHoldOnAnUnnamedFile) {
  std::atomic<bool> unnamed{false};
  auto work = [&] {
    for (int round = 0; round < 200; ++round) {
      auto hold = PosixCopyHold::take(dir / "dl/GAME.ZIP");
      if (!hold) continue;
      struct stat named {};
      if (::lstat(hold->lockPath().c_str(), &named) != 0) unnamed = true;
    }
  };
  std::thread other(work);
  work();
  other.join();
  EXPECT_FALSE(unnamed);
  EXPECT_TRUE(namesIn(dir, "locks").empty());
}

}  // namespace
}  // namespace quorvine::testing
