// The copy in downloadDir with the real door, tape and dsz: a sysop's own file under the asked
// name is offered as it is and outlives every ending of the call; the copies' lock files do not
// pile up, also after a door killed outright; and two callers who ask for one name in two letter
// cases at once get one copy under one name.

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <ostream>

#include "tests/e2e/CallerPlay.h"
#include "tests/e2e/DemoNode.h"
#include "tests/e2e/Downloads.h"
#include "tests/e2e/Harness.h"
#include "tests/e2e/LogPatterns.h"

namespace e2e {
namespace {

const std::string kFromTape = sampleFileBytes(20000, 3);
const std::string kSysops = sampleFileBytes(15000, 4);

// Every entry of a directory, hidden ones too ("." and ".." left out), sorted.
std::vector<std::string> entriesIn(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* entry = readdir(d))
      if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
        names.push_back(entry->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The copies' lock files in the lock directory (which holds the lines' UUCP lock files too).
std::vector<std::string> copyLocksIn(const std::string& dir) {
  std::vector<std::string> names = entriesIn(dir);
  std::erase_if(names, [](const std::string& name) { return !name.starts_with("quorvine-copy,"); });
  return names;
}

// A node whose copies' lock files lie in a directory of its own.
struct LockedNode {
  LockedNode() {
    locks = node.path("locks");
    mkdir(locks.c_str(), 0755);
  }
  DoorOptions options() const {
    DoorOptions options = node.options();
    options.env.push_back({"QUORVINE_LOCK_DIR", locks});
    return options;
  }
  DemoNode node;
  std::string locks;
};

void writeStandInDriver(DemoNode& node, int exitStatus) {
  const std::string dir = node.path("driver");
  mkdir(dir.c_str(), 0755);
  std::ofstream(dir + "/dsz") << "#!/bin/sh\nexit " << exitStatus << "\n";
  chmod((dir + "/dsz").c_str(), 0755);
  node.fields.driverDir = dir + "/";
}

enum class Ending { sent, failed, quit, timeout };

struct SysopCase {
  const char* name;
  Ending ending;
  std::string onDisk;  // the sysop's file's name in downloadDir; the caller asks for GAME.ZIP
  std::string logged;  // the group's closing line after the stamp, empty for none
};

void PrintTo(const SysopCase& c, std::ostream* out) {
  *out << c.name;
}

class SysopsFile : public ::testing::TestWithParam<SysopCase> {};

TEST_P(SysopsFile, IsOfferedAsItIsAndNeverReplacedNorDeleted) {
  const SysopCase& c = GetParam();
  LockedNode locked;
  DemoNode& node = locked.node;
  node.makeTape({{"GAME.ZIP", kFromTape}});
  if (c.ending == Ending::failed) writeStandInDriver(node, 1);
  node.writeControl();
  const std::string sysops = node.fields.downloadDir + c.onDisk;
  testsupport::writeFile(sysops, kSysops);
  struct stat before {};
  ASSERT_EQ(stat(sysops.c_str(), &before), 0);
  const std::string callerDir = node.path("caller");
  mkdir(callerDir.c_str(), 0755);

  DoorOptions options = locked.options();
  if (c.ending == Ending::timeout) options.wrapper = {"faketime", "-f", "+0 x100"};
  DoorProcess door(options);
  playToTransferPrompt(door, "z", "GAME.ZIP", Seconds(30));
  std::unique_ptr<Receiver> receiver;
  if (c.ending == Ending::sent || c.ending == Ending::failed) {
    door.send(Side::Modem, "C");
    door.waitFor(Side::Modem, "C\r");
    if (c.ending == Ending::sent) {
      receiver = std::make_unique<Receiver>(std::vector<std::string>{"rz"}, callerDir,
                                            node.path("receiver.log"));
      door.relayModem(*receiver);
    }
  } else if (c.ending == Ending::quit) {
    door.send(Side::Modem, "Q");
  }
  EXPECT_EQ(door.waitExit(Seconds(60)), 0);
  if (receiver) {
    EXPECT_EQ(receiver->waitExit(), 0) << readFile(node.path("receiver.log"));
    EXPECT_TRUE(readFile(callerDir + "/" + c.onDisk) == kSysops) << "not the sysop's file";
  }

  // The same file, untouched: same inode, same change time, same bytes, and nothing beside it.
  struct stat after {};
  ASSERT_EQ(stat(sysops.c_str(), &after), 0) << "the sysop's file was deleted";
  EXPECT_EQ(after.st_ino, before.st_ino) << "the sysop's file was replaced";
  EXPECT_EQ(after.st_ctim.tv_sec, before.st_ctim.tv_sec);
  EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
  EXPECT_TRUE(readFile(sysops) == kSysops) << "the sysop's file was written over";
  EXPECT_EQ(entriesIn(node.fields.downloadDir), std::vector<std::string>{c.onDisk});
  EXPECT_TRUE(entriesIn(locked.locks).empty());

  // The caller's screen and the log as for any copy.
  EXPECT_NE(door.transcript(Side::Modem).find("GAME.ZIP has been restored for downloading..."),
            std::string::npos);
  auto lines = node.logLines();
  ASSERT_EQ(lines.size(), c.logged.empty() ? 4u : 5u) << escapeBytes(node.log());
  if (!c.logged.empty()) {
    EXPECT_TRUE(isLogEntry(lines[4], c.logged.substr(0, 2), c.logged.substr(2))) << lines[4];
  }
}

INSTANTIATE_TEST_SUITE_P(
    Endings, SysopsFile,
    ::testing::Values(SysopCase{"Sent", Ending::sent, "GAME.ZIP",
                                "!   Downloaded GAME.ZIP via z-modem."},
                      SysopCase{"SentInItsOwnCase", Ending::sent, "game.zip",
                                "!   Downloaded GAME.ZIP via z-modem."},
                      SysopCase{"TransferFailed", Ending::failed, "GAME.ZIP",
                                "*   Download of GAME.ZIP via z-modem failed."},
                      SysopCase{"Quit", Ending::quit, "GAME.ZIP", ""},
                      SysopCase{"KeyboardTimeout", Ending::timeout, "GAME.ZIP",
                                "@  Keyboard timeout...  Returning to BBS..."}),
    [](const auto& info) { return std::string(info.param.name); });

// After calls that end in every way, the lock directory and downloadDir hold no lock file.
TEST(CopyLockFiles, NoneIsLeftAfterCallsThatEndInEveryWay) {
  LockedNode locked;
  DemoNode& node = locked.node;
  node.makeTape({{"GAME.ZIP", kFromTape}, {"README.TXT", "read me"}, {"FILES.LST", "list"}});
  writeStandInDriver(node, 0);
  node.writeControl();
  {
    DoorProcess sent(locked.options());
    playToTransferPrompt(sent, "z", "GAME.ZIP", Seconds(30));
    sent.send(Side::Modem, "C");
    EXPECT_EQ(sent.waitExit(Seconds(30)), 0);
  }
  {
    DoorProcess quit(locked.options());
    playToTransferPrompt(quit, "z", "readme.txt", Seconds(30));
    quit.send(Side::Modem, "Q");
    EXPECT_EQ(quit.waitExit(), 0);
  }
  {
    DoorProcess notAvailable(locked.options());
    playToNotAvailable(notAvailable, "z", "OTHER.ZIP");
    EXPECT_EQ(notAvailable.waitExit(), 0);
  }
  {
    DoorProcess ended(locked.options());
    playToTransferPrompt(ended, "z", "FILES.LST", Seconds(30));
    ended.signal(SIGTERM);
    EXPECT_EQ(ended.waitExit(), 0);
  }
  EXPECT_TRUE(entriesIn(locked.locks).empty()) << entriesIn(locked.locks).front();
  EXPECT_EQ(entriesIn(node.fields.downloadDir),
            (std::vector<std::string>{"FILES.LST", "GAME.ZIP"}));
}

// The same as the BBS's own account, not root: the door as nobody, on its standard streams.
TEST(CopyLockFiles, AsAnotherAccountTheSysopsFileStaysAndNoLockFileIsLeft) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can run the door as nobody";
  LockedNode locked;
  DemoNode& node = locked.node;
  node.makeTape({{"GAME.ZIP", kFromTape}, {"README.TXT", "read me"}});
  node.writeControl();
  const std::string sysops = node.fields.downloadDir + "GAME.ZIP";
  testsupport::writeFile(sysops, kSysops);
  ASSERT_EQ(system(("chown -R 65534:65534 '" + node.dir() + "'").c_str()), 0);
  struct stat before {};
  ASSERT_EQ(stat(sysops.c_str(), &before), 0);
  DoorOptions options = locked.options();
  options.mode = LineMode::stdioTerminal;
  options.wrapper = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  for (const char* name : {"GAME.ZIP", "README.TXT"}) {
    SCOPED_TRACE(name);
    DoorProcess door(options);
    playToTransferPrompt(door, "z", name, Seconds(30));
    door.send(Side::Modem, "Q");
    EXPECT_EQ(door.waitExit(), 0);
  }
  struct stat log {};
  ASSERT_EQ(stat((node.fields.logDir + "quorvine.log").c_str(), &log), 0);
  EXPECT_EQ(log.st_uid, 65534u) << "the door did not run as nobody";
  struct stat after {};
  ASSERT_EQ(stat(sysops.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_TRUE(readFile(sysops) == kSysops);
  EXPECT_EQ(entriesIn(node.fields.downloadDir), std::vector<std::string>{"GAME.ZIP"});
  EXPECT_TRUE(copyLocksIn(locked.locks).empty()) << copyLocksIn(locked.locks).front();
}

// Doors killed outright keep their lock files. The next call, whatever name it asks for,
// removes those that nobody holds; one that a new node has taken over for the same name stays
// until that node has gone.
TEST(CopyLockFiles, AKilledDoorsLockFileGoesWithTheNextCall) {
  LockedNode locked;
  DemoNode& node = locked.node;
  node.makeTape({{"GAME.ZIP", kFromTape}, {"README.TXT", "read me"}});
  node.writeControl();

  for (const char* name : {"README.TXT", "GAME.ZIP"}) {
    auto killed = std::make_unique<DoorProcess>(locked.options());
    playToTransferPrompt(*killed, "z", name, Seconds(30));
    killed->signal(SIGKILL);
    killed.reset();  // reaped
  }
  const auto killedLocks = copyLocksIn(locked.locks);
  ASSERT_EQ(killedLocks.size(), 2u) << ::testing::PrintToString(killedLocks);

  // Takes over the killed door's lock file of game.zip.
  DoorProcess holding(locked.options());
  playToTransferPrompt(holding, "z", "game.zip", Seconds(30));
  EXPECT_EQ(copyLocksIn(locked.locks), killedLocks);
  {
    DoorProcess other(locked.options());
    playToNotAvailable(other, "z", "OTHER.ZIP");
    EXPECT_EQ(other.waitExit(), 0);
  }
  const auto left = copyLocksIn(locked.locks);
  ASSERT_EQ(left.size(), 1u) << ::testing::PrintToString(left);
  EXPECT_TRUE(left.front().ends_with(",game.zip")) << left.front();

  holding.send(Side::Modem, "Q");
  EXPECT_EQ(holding.waitExit(), 0);
  EXPECT_TRUE(copyLocksIn(locked.locks).empty()) << copyLocksIn(locked.locks).front();
}

// Two nodes on one downloadDir, one caller typing GAME.ZIP and the other game.zip, confirming
// at the same moment: one copy under one name, which both are offered.
TEST(CopyNameCase, TwoCallersInTwoLetterCasesAtOnceGetOneCopy) {
  LockedNode first;
  DemoNode second;
  const std::string member = sampleFileBytes(4'000'000, 6);  // the restores overlap
  first.node.makeTape({{"GAME.ZIP", member}});
  second.makeTape({{"GAME.ZIP", member}});
  second.fields.downloadDir = first.node.fields.downloadDir;
  first.node.writeControl();
  second.writeControl();
  DoorOptions secondOptions = second.options();
  secondOptions.env.push_back({"QUORVINE_LOCK_DIR", first.locks});
  const std::string downloads = first.node.fields.downloadDir;
  const std::string callerDir = first.node.path("caller");
  mkdir(callerDir.c_str(), 0755);

  DoorProcess upper(first.options()), lower(secondOptions);
  playToConfirmation(upper, "z", "GAME.ZIP");
  playToConfirmation(lower, "z", "game.zip");
  upper.send(Side::Modem, "Y");
  lower.send(Side::Modem, "Y");
  upper.waitFor(Side::Modem, "GAME.ZIP has been restored for downloading...", Seconds(60));
  lower.waitFor(Side::Modem, "game.zip has been restored for downloading...", Seconds(60));
  upper.waitFor(Side::Modem, "> to abort...");
  lower.waitFor(Side::Modem, "> to abort...");
  const auto copies = filesIn(downloads);
  ASSERT_EQ(copies.size(), 1u) << ::testing::PrintToString(copies);
  EXPECT_TRUE(copies[0] == "GAME.ZIP" || copies[0] == "game.zip") << copies[0];
  EXPECT_TRUE(readFile(downloads + copies[0]) == member);

  lower.send(Side::Modem, "Q");
  EXPECT_EQ(lower.waitExit(), 0);
  upper.send(Side::Modem, "C");
  upper.waitFor(Side::Modem, "C\r");
  Receiver receiver({"rz"}, callerDir, first.node.path("receiver.log"));
  upper.relayModem(receiver);
  EXPECT_EQ(upper.waitExit(Seconds(120)), 0);
  EXPECT_EQ(receiver.waitExit(), 0) << readFile(first.node.path("receiver.log"));
  EXPECT_TRUE(readFile(callerDir + "/" + copies[0]) == member) << "the received file differs";
  auto lines = first.node.logLines();
  ASSERT_EQ(lines.size(), 5u) << escapeBytes(first.node.log());
  EXPECT_TRUE(isLogEntry(lines[4], "! ", "  Downloaded GAME.ZIP via z-modem.")) << lines[4];
  EXPECT_LE(filesIn(downloads).size(), 1u);
  EXPECT_TRUE(entriesIn(first.locks).empty()) << entriesIn(first.locks).front();
}

}  // namespace
}  // namespace e2e
