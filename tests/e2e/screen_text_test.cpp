// Control bytes and reordering characters in texts the door shows but did not write itself: a
// bbsName from a control file made by hand, the control file's name from the command line, and
// a caller's name and typed file name holding U+202E. The console, the caller's screen (for the
// door's own texts) and the log get stand-ins; nothing reaches a terminal raw.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "tests/e2e/CallerPlay.h"
#include "tests/e2e/DemoNode.h"
#include "tests/e2e/Downloads.h"
#include "tests/e2e/Harness.h"
#include "tests/e2e/LogPatterns.h"
#include "tests/e2e/Screen.h"

namespace e2e {
namespace {

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A window title (OSC ... BEL), a screen clear, an 8-bit CSI and a CSI in UTF-8.
const std::string kHostileBbsName =
    "OWL\x1b]0;PWNED\x07\x1b[2J\x9b"
    "1m\xc2\x9b"
    "2J";
const std::string kShownBbsName = "OWL^[]0;PWNED^G^[[2JM-^[1mM-BM-^[2J";

void expectNothingRaw(const std::string& transcript) {
  EXPECT_FALSE(contains(transcript, "\x1b]0;")) << escapeBytes(transcript);
  EXPECT_FALSE(contains(transcript, "\x9b")) << escapeBytes(transcript);
  EXPECT_FALSE(contains(transcript, "PWNED\x07")) << escapeBytes(transcript);
}

TEST(ScreenText, ABbsNameWithEscapeSequencesIsShownWithStandInsThroughAWholeCall) {
  DemoNode node;
  const std::string game = sampleFileBytes(3000, 11);
  node.makeTape({{"TAPELIST.LST", "GAME.ZIP  A game\r\n"}, {"GAME.ZIP", game}});
  node.fields.bbsName = kHostileBbsName;
  node.writeControl();
  const std::string callerDir = node.path("caller");
  mkdir(callerDir.c_str(), 0755);
  DoorProcess door(node.options());
  const auto call = download(door, "z", {"rz"}, "GAME.ZIP", callerDir, node.path("receiver.log"));
  EXPECT_EQ(call.door, 0);
  EXPECT_EQ(call.receiver, 0) << readFile(node.path("receiver.log"));

  const std::string modem = door.transcript(Side::Modem);
  const std::string completed = "Transfer complete, returning to " + kShownBbsName + " ...\r";
  EXPECT_TRUE(modem.ends_with(completed)) << escapeBytes(modem.substr(modem.size() - 120));
  // The door's own screens, before and after the transfer's data.
  expectNothingRaw(modem.substr(0, modem.find("rz\r")));
  expectNothingRaw(modem.substr(modem.rfind("Transfer complete")));
  const std::string console = door.transcript(Side::Console);
  EXPECT_TRUE(contains(withoutDisplayControls(console), completed)) << escapeBytes(console);
  expectNothingRaw(console);
}

TEST(ScreenText, ABbsNameWithEscapeSequencesAtTheNotAvailablePrompt) {
  DemoNode node;
  node.makeTape({{"TAPELIST.LST", "GAME.ZIP  A game\r\n"}});
  node.fields.bbsName = kHostileBbsName;
  node.writeControl();
  DoorProcess door(node.options());
  playToConfirmation(door, "z", "GAME.ZIP");
  door.send(Side::Modem, "Y");
  door.waitFor(Side::Modem, "> to return to " + kShownBbsName + " ...\r", Seconds(30));
  door.send(Side::Modem, "\r");
  EXPECT_EQ(door.waitExit(), 0);
  const std::string modem = door.transcript(Side::Modem);
  expectNothingRaw(modem);
  expectNothingRaw(door.transcript(Side::Console));
}

TEST(ScreenText, TheControlFileNameFromTheCommandLineIsShownWithStandIns) {
  DemoNode node;
  DoorOptions options = node.options();
  options.args = {"no\x1b[2J\x1b]0;x\x07there.ctl"};
  DoorProcess door(options);
  EXPECT_EQ(door.waitExit(), 0);
  const std::string console = door.transcript(Side::Console);
  EXPECT_TRUE(contains(console, "NO^[[2J^[]0;X^GTHERE.CTL not found, correct format"))
      << escapeBytes(console);
  EXPECT_FALSE(contains(console, "\x1b]0;")) << escapeBytes(console);
  EXPECT_FALSE(contains(console, "\x1b[2JTHERE")) << escapeBytes(console);
}

// U+202E (right-to-left override) would show "EVIL\u202eGNP.EXE" as "EVILEXE.PNG".
TEST(ScreenText, ARightToLeftOverrideFromTheCallerIsAStandInInTheLogAndOnTheConsole) {
  DemoNode node;
  node.makeTape({{"TAPELIST.LST", "GAME.ZIP  A game\r\n"}});
  node.writeWildcatCaller(
      "JOHN \xe2\x80\xae"
      "EOD",
      "2400", false);
  node.writeControl();
  DoorProcess door(node.options());
  const std::string typed =
      "EVIL\xe2\x80\xae"
      "GNP.EXE";
  playToConfirmation(door, "z", typed);
  door.send(Side::Modem, "Y");
  door.waitFor(Side::Console, "is not available for download!", Seconds(30));
  door.waitFor(Side::Console, "THE NIGHT OWL BBS ...\r\n");
  door.send(Side::Modem, "\r");
  EXPECT_EQ(door.waitExit(), 0);

  const std::string console = door.transcript(Side::Console);
  EXPECT_FALSE(contains(console, "\xe2\x80\xae")) << escapeBytes(console);
  EXPECT_TRUE(contains(console, "EVILM-bM-^@M-.GNP.EXE is not available")) << escapeBytes(console);
  auto lines = node.logLines();
  ASSERT_EQ(lines.size(), 5u) << escapeBytes(node.log());
  EXPECT_TRUE(isLogEntry(lines[2], "@#", "  Caller JOHN M-bM-^@M-.EOD")) << lines[2];
  EXPECT_TRUE(isLogEntry(lines[4], "@ ", " Tried to download EVILM-bM-^@M-.GNP.EXE!")) << lines[4];
  EXPECT_FALSE(contains(node.log(), "\xe2\x80\xae"));
}

}  // namespace
}  // namespace e2e
