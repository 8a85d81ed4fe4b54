// The restore and transfer command lines the door hands to its command interpreter, seen
// through an interpreter that records them, and what becomes of the restored copy.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ostream>

#include "tests/e2e/CallerPlay.h"
#include "tests/e2e/DemoNode.h"
#include "tests/e2e/ExpectedScreens.h"
#include "tests/e2e/Harness.h"
#include "tests/e2e/LogPatterns.h"

namespace e2e {
namespace {

// Stand-ins for tape and dsz under tapeDir and driverDir: the restore leaves its DEST, the
// driver reports the file sent.
void useStandInPrograms(DemoNode& node) {
  const std::string dir = node.path("standin");
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  // In the restore line `tape restore \GAME.ZIP <copy> /v=1` the third argument is the
  // destination, so `$3` is the path at which the test later looks for the copy.
  testsupport::writeFile(dir + "/tape", "#!/bin/sh\nprintf 'restored' > \"$3\"\n");
  testsupport::writeFile(dir + "/dsz", "#!/bin/sh\nexit 0\n");
  chmod((dir + "/tape").c_str(), 0755);
  chmod((dir + "/dsz").c_str(), 0755);
  // The trailing slash matters: the expected command lines are built as the field followed
  // directly by `tape` or `dsz`. Call this before writeControl(), as the tests do with every
  // change to the fields.
  node.fields.tapeDir = node.fields.driverDir = dir + "/";
}

struct CommandCase {
  const char* protocol;
  const char* driverPart;
  const char* logKey;
  // False gives a downloadDir without its final slash. Nothing is put in between, so a directory
  // ending in `dl` must yield a copy ending in `dlGAME.ZIP`.
  bool slashAfterDownloadDir;
};

// googletest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of its type.
void PrintTo(const CommandCase& x, std::ostream* out) {
  *out << x.protocol;
}

class CommandLines : public ::testing::TestWithParam<CommandCase> {};

TEST_P(CommandLines, AreThoseOfTheProtocolAndTheDirectories) {
  DemoNode node;
  if (!GetParam().slashAfterDownloadDir) node.fields.downloadDir = node.path("dl");
  useStandInPrograms(node);
  node.writeControl();
  node.recordingComspec(true);
  const std::string copy = node.fields.downloadDir + "GAME.ZIP";
  DoorProcess door(node.options());

  playToTransferPrompt(door, GetParam().protocol, "GAME.ZIP");
  door.send(Side::Modem, "c");
  door.waitFor(Side::Modem, "Transfer complete, returning to THE NIGHT OWL BBS ...\r");
  EXPECT_EQ(door.waitExit(), 0);

  // Compared only after the door has exited, when the list is complete. Comparing whole vectors
  // also fixes the order and the count: the restore first, then the driver on the same copy, and
  // nothing else.
  EXPECT_EQ(node.recordedCommands(),
            (std::vector<std::string>{
                node.fields.tapeDir + "tape restore \\GAME.ZIP " + copy + " /v=1 >/dev/null",
                node.fields.driverDir + "dsz 2 D handshake both " + GetParam().driverPart + copy}));
  auto lines = node.logLines();
  // ASSERT rather than EXPECT, since lines[4] below must not be read from a shorter log.
  ASSERT_EQ(lines.size(), 5u) << escapeBytes(node.log());
  EXPECT_TRUE(isLogEntry(lines[4], "! ",
                         std::string("  Downloaded GAME.ZIP via ") + GetParam().logKey + "-modem."))
      << lines[4];
  // A completed transfer leaves the copy in place, unlike an abort at the transfer prompt.
  EXPECT_TRUE(fileExists(copy));
  // On Linux a redirection to the DOS device name `nul` would create an ordinary file of that
  // name.
  EXPECT_FALSE(fileExists(node.path("nul")));
}

INSTANTIATE_TEST_SUITE_P(Protocols, CommandLines,
                         ::testing::Values(CommandCase{"Z", "sz -r ", "z", true},
                                           CommandCase{"x", "sx -c ", "x", true},
                                           CommandCase{"Y", "sb -k ", "y", true},
                                           CommandCase{"z", "sz -r ", "z", false}),
                         [](const auto& info) {
                           // Parameter names must be unique within the suite. `Z` and `z` share
                           // the log key `z`, so the suffix tells them apart as `z` and
                           // `z_NoSlash`.
                           return std::string(info.param.logKey) +
                                  (info.param.slashAfterDownloadDir ? "" : "_NoSlash");
                         });

// Names that a shell would read as more than one plain file name never reach a command line.
class HostileName : public ::testing::TestWithParam<const char*> {};

TEST_P(HostileName, RunsNoCommandAndIsNotAvailable) {
  const std::string name = GetParam();
  DemoNode node;
  node.writeControl();
  node.recordingComspec(true);
  DoorProcess door(node.options());

  playToConfirmation(door, "z", name);
  door.send(Side::Modem, "Y");
  door.waitFor(Side::Modem, "Y");
  door.waitFor(Side::Modem, "THE NIGHT OWL BBS ...\r");
  // The reaction starts on the confirmation line, well past column 12.
  const std::string pastColumn12(40, '.');
  // The expected screen works out its layout from the current column. The forty dots move it past
  // column 12 first and are cut off again before the comparison.
  DualScreen expected;
  expected.modem.put(pastColumn12);
  notAvailable(expected, name, "THE NIGHT OWL BBS");
  std::string shown = door.transcript(Side::Modem);
  // The last `)o}Y` is the confirmation question with the echoed answer. Skipping its four
  // characters leaves only the door's reaction.
  shown = shown.substr(shown.rfind(")o}Y") + 4);
  EXPECT_EQ(escapeBytes(shown), escapeBytes(expected.modem.bytes().substr(pastColumn12.size())));

  door.send(Side::Modem, "\r");
  EXPECT_EQ(door.waitExit(), 0);
  // Not even the restore may have run.
  EXPECT_TRUE(node.recordedCommands().empty());
  auto lines = node.logLines();
  ASSERT_EQ(lines.size(), 5u) << escapeBytes(node.log());
  std::string logged = name;
  // The log shows a tab as `^I`, so `GA\tE.ZIP` is expected as `GA^IE.ZIP`. The replacement holds
  // no tab, so the loop ends.
  for (size_t at = logged.find('\t'); at != std::string::npos; at = logged.find('\t'))
    logged.replace(at, 1, "^I");
  EXPECT_TRUE(isLogEntry(lines[4], "@ ", " Tried to download " + logged + "!")) << lines[4];
  EXPECT_FALSE(fileExists(node.path("nul")));
}

// Besides shell metacharacters and blanks, the list has a leading dash, which a program could take
// for an option, and `../`, which would leave the directory.
INSTANTIATE_TEST_SUITE_P(Names, HostileName,
                         ::testing::Values("GAME ZIP", "GA;E.ZIP", "GA|E.ZIP", "G$(ls).ZIP",
                                           "G`ls`.ZIP", "GA&E.ZIP", "GA'E.ZIP", "GA\"E.ZIP",
                                           "-GAME.ZIP", "GA\tE.ZIP", "GA>nul.ZIP", "../GAME.ZIP"));

struct PromptAnswer {
  // Also serves as the test name, so it must be unique and free of blanks and punctuation.
  const char* label;
  Side side;
  const char* key;
  bool copyStays;
};

void PrintTo(const PromptAnswer& x, std::ostream* out) {
  *out << x.label;
}

class TransferPrompt : public ::testing::TestWithParam<PromptAnswer> {};

TEST_P(TransferPrompt, DeletesTheCopyOnlyWhenTheCallerAborts) {
  DemoNode node;
  // The restore has to produce a real copy here, otherwise the cases that expect its deletion
  // would pass without one.
  node.makeTape({{"GAME.ZIP", "restored"}});
  node.writeControl();
  node.recordingComspec(true);
  const std::string copy = node.fields.downloadDir + "GAME.ZIP";
  DoorProcess door(node.options());

  playToTransferPrompt(door, "z", "GAME.ZIP");
  door.send(GetParam().side, GetParam().key);
  EXPECT_EQ(door.waitExit(), 0);
  EXPECT_EQ(fileExists(copy), GetParam().copyStays);
  EXPECT_EQ(node.recordedCommands().size(), 1u);  // the restore alone
  // Neither way out adds the fifth, closing entry that a finished download or an unavailable file
  // leaves in the log.
  EXPECT_EQ(node.logLines().size(), 4u) << escapeBytes(node.log());
}

// Both cases of the caller's Q delete the copy, while F10 from the sysop's console ends the door
// and keeps it.
INSTANTIATE_TEST_SUITE_P(Answers, TransferPrompt,
                         ::testing::Values(PromptAnswer{"Quit", Side::Modem, "Q", false},
                                           PromptAnswer{"SmallQuit", Side::Modem, "q", false},
                                           PromptAnswer{"HotKey", Side::Console, "\x1b[21~", true}),
                         [](const auto& info) { return info.param.label; });

}  // namespace
}  // namespace e2e
