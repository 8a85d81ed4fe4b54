// The directories as sysops write them in the control file: with "\", in another letter case
// than on disk, with a blank. The door's own opens accept each; the restore and the send must
// use the same files, so each is a whole call that delivers the file.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <ostream>

#include "tests/e2e/CallerPlay.h"
#include "tests/e2e/DemoNode.h"
#include "tests/e2e/Downloads.h"
#include "tests/e2e/Harness.h"
#include "tests/e2e/LogPatterns.h"

namespace e2e {
namespace {

const std::string kGame = sampleFileBytes(30000, 3);

std::string withBackslashes(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

std::string inCapitals(std::string path) {
  for (char& c : path)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return path;
}

// One call by Zmodem to an lrzsz receiver: the file name typed, the door's exit status, and
// the receiver's directory afterwards.
struct Delivery {
  std::vector<std::string> received;  // names in the receiver's directory
  std::string bytes;                  // of the one received file
};

Delivery callAndReceive(DemoNode& node, const std::string& typedName) {
  const std::string callerDir = node.path("caller");
  mkdir(callerDir.c_str(), 0755);
  DoorProcess door(node.options());
  const auto call = download(door, "z", {"rz"}, typedName, callerDir, node.path("receiver.log"));
  EXPECT_EQ(call.door, 0);
  EXPECT_EQ(call.receiver, 0) << readFile(node.path("receiver.log"));
  Delivery delivery;
  delivery.received = filesIn(callerDir);
  if (delivery.received.size() == 1)
    delivery.bytes = readFile(callerDir + "/" + delivery.received[0]);
  return delivery;
}

struct DirectoryCase {
  const char* name;
  // Sets the node's directory fields from its directory (makes what they name, if need be).
  std::function<void(DemoNode&)> writeFields;
  std::string downloads;  // below the node: where the copy really lies
};

void PrintTo(const DirectoryCase& c, std::ostream* out) {
  *out << c.name;
}

const DirectoryCase kDirectories[] = {
    {"Backslashes",
     [](DemoNode& node) {
       node.fields.downloadDir = withBackslashes(node.path("downloads/"));
       node.fields.tapeDir = node.fields.driverDir = withBackslashes(node.path("bin/"));
     },
     "downloads"},
    {"OtherLetterCase",
     [](DemoNode& node) {
       node.fields.downloadDir = inCapitals(node.path("downloads/"));
       node.fields.tapeDir = node.fields.driverDir = inCapitals(node.path("bin/"));
     },
     "downloads"},
    {"Blank",
     [](DemoNode& node) {
       mkdir(node.path("down loads").c_str(), 0755);
       symlink(QUORVINE_BIN_DIR, node.path("my bin").c_str());
       node.fields.downloadDir = node.path("down loads/");
       node.fields.tapeDir = node.fields.driverDir = node.path("my bin/");
     },
     "down loads"},
};

class DirectoriesAsWritten : public ::testing::TestWithParam<DirectoryCase> {};

TEST_P(DirectoriesAsWritten, GiveAWholeCallWithTheFileDelivered) {
  DemoNode node;
  node.makeTape({{"GAME.ZIP", kGame}});
  GetParam().writeFields(node);
  node.writeControl();

  Delivery delivery = callAndReceive(node, "GAME.ZIP");
  EXPECT_EQ(delivery.received, std::vector<std::string>{"GAME.ZIP"});
  EXPECT_TRUE(delivery.bytes == kGame) << "the received file differs";
  EXPECT_TRUE(readFile(node.path(GetParam().downloads + "/GAME.ZIP")) == kGame);
  auto lines = node.logLines();
  ASSERT_EQ(lines.size(), 5u) << escapeBytes(node.log());
  EXPECT_TRUE(isLogEntry(lines[4], "! ", "  Downloaded GAME.ZIP via z-modem.")) << lines[4];
  // Nothing landed beside downloadDir under a name the shell made up.
  for (const auto& name : filesIn(node.dir()))
    EXPECT_EQ(name.find("GAME"), std::string::npos) << name;
}

INSTANTIATE_TEST_SUITE_P(ControlFile, DirectoriesAsWritten, ::testing::ValuesIn(kDirectories),
                         [](const auto& info) { return std::string(info.param.name); });

// A copy in another letter case that the tape did not replace is the file the availability
// test finds: it is what the caller gets, and what the log names.
TEST(StaleCopy, InAnotherLetterCaseIsSentAsThatCopy) {
  DemoNode node;
  node.makeTape({{"README.TXT", "not the game"}});
  node.writeControl();
  const std::string stale = sampleFileBytes(12000, 9);
  {
    std::ofstream out(node.path("downloads/game.zip"), std::ios::binary);
    out << stale;
  }
  Delivery delivery = callAndReceive(node, "GAME.ZIP");
  EXPECT_EQ(delivery.received, std::vector<std::string>{"game.zip"});
  EXPECT_TRUE(delivery.bytes == stale) << "the received file differs";
  auto lines = node.logLines();
  ASSERT_EQ(lines.size(), 5u) << escapeBytes(node.log());
  EXPECT_TRUE(isLogEntry(lines[4], "! ", "  Downloaded GAME.ZIP via z-modem.")) << lines[4];
}

// The sysop's own file that was never on tape survives a caller who asks for it and quits.
TEST(StaleCopy, ThatTheRestoreDidNotWriteIsNotDeletedOnQ) {
  DemoNode node;
  node.makeTape({{"README.TXT", "not the game"}});
  node.writeControl();
  {
    std::ofstream out(node.path("downloads/Game.Zip"), std::ios::binary);
    out << "the sysop's own file";
  }
  DoorProcess door(node.options());
  playToTransferPrompt(door, "z", "GAME.ZIP", Seconds(30));
  door.send(Side::Modem, "Q");
  EXPECT_EQ(door.waitExit(), 0);
  EXPECT_EQ(readFile(node.path("downloads/Game.Zip")), "the sysop's own file");
  EXPECT_EQ(node.logLines().size(), 4u) << escapeBytes(node.log());
}

// A copy this call restored is still removed on Q, by the path the restore wrote.
TEST(RestoredCopy, InAnotherLetterCaseIsRemovedOnQ) {
  DemoNode node;
  node.makeTape({{"GAME.ZIP", kGame}});
  node.fields.downloadDir = inCapitals(node.path("downloads/"));
  node.writeControl();
  DoorProcess door(node.options());
  playToTransferPrompt(door, "z", "GAME.ZIP", Seconds(30));
  door.send(Side::Modem, "q");
  EXPECT_EQ(door.waitExit(), 0);
  EXPECT_TRUE(filesIn(node.path("downloads")).empty());
}

}  // namespace
}  // namespace e2e
