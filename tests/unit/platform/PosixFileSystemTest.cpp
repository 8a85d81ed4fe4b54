// DOS names on the real file system: component-wise case-insensitive lookup, both separators,
// and the error number each failure must carry.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "TempDirectory.h"
#include "include/ErrorNumbers.h"
#include "platform/posix/PosixFileSystem.h"
#include "tests/fakes/ErrorOf.h"

namespace quorvine::testing {
namespace {

class PosixFileSystemTest : public ::testing::Test {
 protected:
  PosixFileSystemTest() {
    dir.writeFile("Plain.TXT", "plain");
    dir.makeDirectory("Logs");
    dir.writeFile("Logs/quorvine.log", "log");
    dir.makeDirectory("Sub/Deep");
    dir.writeFile("Sub/Deep/file.dat", "deep");
    // Two entries equal ignoring case: the exact one wins, else the first in byte order.
    dir.writeFile("DUP.txt", "upper");
    dir.writeFile("dup.TXT", "lower");
    dir.makeDirectory("adir");
  }

  std::string at(const std::string& name) const { return dir.path() + "\\" + name; }

  TempDirectory dir;
  PosixFileSystem files;
};

struct ReadCase {
  const char* name;  // below the scratch directory
  const char* content;
  int error;  // expected error number, 0 for success
};

const ReadCase readCases[] = {
    {"Plain.TXT", "plain", 0},
    {"PLAIN.txt", "plain", 0},
    {"Logs\\QUORVINE.LOG", "log", 0},
    {"logs/Quorvine.Log", "log", 0},
    {"SUB\\deep/FILE.DAT", "deep", 0},
    {"sub\\\\deep\\file.dat", "deep", 0},
    {"dup.TXT", "lower", 0},
    {"Dup.Txt", "upper", 0},
    {"missing.txt", "", err::FileNotFound},
    {"Logs\\missing.log", "", err::FileNotFound},
    {"Nodir\\x.txt", "", err::PathNotFound},
    {"Sub\\Nodir\\file.dat", "", err::PathNotFound},
    {"Plain.TXT\\x", "", err::PathNotFound},
    {"PLAIN.TXT\\x", "", err::PathNotFound},
    // A drive letter is only a name, and there is no directory of that name.
    {"C:\\Plain.TXT", "", err::PathNotFound},
    {"adir", "", err::PathFileAccessError},
};

TEST_F(PosixFileSystemTest, ReadsResolveEachComponentAndMapFailures) {
  for (const auto& c : readCases) {
    SCOPED_TRACE(c.name);
    std::string content;
    EXPECT_EQ(errorOf([&] { content = files.readFile(at(c.name), 100); }), c.error);
    EXPECT_EQ(content, c.content);
    EXPECT_EQ(errorOf([&] { files.checkReadable(at(c.name)); }), c.error);
  }
}

// A name looked up again right after its directory changed is found as it is now, not as the
// listing of a moment before found it (the node's control file is looked up twice at start).
TEST_F(PosixFileSystemTest, ALookUpRightAfterARenameFindsTheNewName) {
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // a directory as quiet as a node's
  EXPECT_EQ(files.hostPath(at("PLAIN.TXT")), dir.path() + "/Plain.TXT");
  ASSERT_EQ(std::rename((dir.path() + "/Plain.TXT").c_str(), (dir.path() + "/PLAIN.txt").c_str()),
            0);
  files.checkReadable(at("PLAIN.TXT"));
  EXPECT_EQ(files.readFile(at("PLAIN.TXT"), 100), "plain");
}

TEST_F(PosixFileSystemTest, RefusesNamesNoHostPathCanCarry) {
  EXPECT_EQ(errorOf([&] { files.readFile("", 10); }), err::BadFileNameOrNumber);
  EXPECT_EQ(errorOf([&] { files.openShared(""); }), err::BadFileNameOrNumber);
  // Cut at the zero byte, this name would open another, existing file.
  const std::string truncating = at("Plain.TXT") + std::string(1, '\0') + "x";
  EXPECT_EQ(errorOf([&] { files.readFile(truncating, 10); }), err::BadFileName);
}

TEST_F(PosixFileSystemTest, RelativeNamesStartAtTheCurrentDirectory) {
  char previous[4096];
  ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  std::string content;
  int error = errorOf([&] { content = files.readFile("LOGS\\quorvine.LOG", 100); });
  ASSERT_EQ(::chdir(previous), 0);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(content, "log");
}

TEST_F(PosixFileSystemTest, ReadStopsAtTheLimit) {
  dir.writeFile("long.bin", std::string(400, 'x') + "tail");
  EXPECT_EQ(files.readFile(at("LONG.BIN"), 360), std::string(360, 'x'));
  EXPECT_EQ(files.readFile(at("long.bin"), 0), "");
}

TEST_F(PosixFileSystemTest, ReadOrCreateMakesAMissingFileEmptyUnderItsGivenName) {
  EXPECT_EQ(files.readOrCreate(at("logs\\Fresh.CTL"), 360), "");
  EXPECT_TRUE(dir.exists("Logs/Fresh.CTL"));
  EXPECT_EQ(dir.readFile("Logs/Fresh.CTL"), "");
  // An existing file in another case is read, not shadowed by a new one.
  EXPECT_EQ(files.readOrCreate(at("plain.txt"), 3), "pla");
  EXPECT_FALSE(dir.exists("plain.txt"));
  EXPECT_EQ(errorOf([&] { files.readOrCreate(at("Nodir\\new.ctl"), 10); }), err::PathNotFound);
  EXPECT_FALSE(dir.exists("Nodir"));
}

TEST_F(PosixFileSystemTest, OpenSharedFindsOrCreatesAndRefusesADirectory) {
  files.openShared(at("LOGS\\QUORVINE.LOG"));
  EXPECT_FALSE(dir.exists("Logs/QUORVINE.LOG"));
  files.openShared(at("LOGS\\New.Log"));
  EXPECT_TRUE(dir.exists("Logs/New.Log"));
  EXPECT_EQ(errorOf([&] { files.openShared(at("ADIR")); }), err::PathFileAccessError);
  EXPECT_EQ(errorOf([&] { files.openShared(at("Nodir\\x.log")); }), err::PathNotFound);
}

}  // namespace
}  // namespace quorvine::testing
