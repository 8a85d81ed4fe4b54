// The caller's dialogs from the banner to the confirmation, byte for byte on both sides, and
// the sysop's hot key.

#include <gtest/gtest.h>

#include "tests/e2e/CallerPlay.h"
#include "tests/e2e/DemoNode.h"
#include "tests/e2e/ExpectedScreens.h"
#include "tests/e2e/Harness.h"

namespace e2e {
namespace {

class WholeDialog : public ::testing::TestWithParam<bool> {};

TEST_P(WholeDialog, ReachesTheConfirmationWithTheCallersColours) {
  const bool ansi = GetParam();
  DemoNode node;
  node.writeWildcatCaller("JOHN Q PUBLIC", "2400", ansi);
  node.writeControl();
  DoorProcess door(node.options());

  playToConfirmation(door, "z", "game.zip");

  DualScreen expected;
  expected.colours = ansi ? Colours::ansi() : Colours::plain();
  dialogToConfirmation(expected, rightsNoticeIn(door.transcript(Side::Modem)), "z", "game.zip");
  door.waitFor(Side::Console, ")o}");
  EXPECT_EQ(escapeBytes(door.transcript(Side::Modem)), escapeBytes(expected.modem.bytes()));
  EXPECT_EQ(escapeBytes(withoutDisplayControls(door.transcript(Side::Console))),
            escapeBytes(expected.console.bytes()));

  door.send(Side::Console, "\x1b[21~");
  EXPECT_EQ(door.waitExit(), 0);
  EXPECT_EQ(door.rest(Side::Modem), "");
}

INSTANTIATE_TEST_SUITE_P(Callers, WholeDialog, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Ansi" : "Plain"; });

// Wrong answers repeat each question with the layout the column rule gives; the sysop's
// keyboard answers as well as the caller's.
TEST(Dialogs, WrongAnswersRepeatTheQuestions) {
  DemoNode node;
  node.writeControl();
  DoorProcess door(node.options());
  DualScreen expected;

  door.waitFor(Side::Modem, "Select: ");
  showBanner(expected, rightsNoticeIn(door.transcript(Side::Modem)));
  showIntroduction(expected);
  askContinue(expected);
  door.send(Side::Modem, "\r");  // Enter is echoed and the question follows again
  door.waitFor(Side::Modem, "Select: ");
  echoWithLineEnd(expected, "\r");
  askContinue(expected);
  door.send(Side::Console, "y");  // from the local keyboard
  door.waitFor(Side::Modem, "> to continue...");
  echoWithLineEnd(expected, "y");
  showDelayNotice(expected);
  door.send(Side::Modem, "x");  // not Enter: the prompt again, on a new line, no echo
  door.waitFor(Side::Modem, "> to continue...");
  askEnter(expected);
  door.send(Side::Modem, "\r");
  door.waitFor(Side::Modem, "Select: ");
  leaveDelayNotice(expected);
  askProtocol(expected);
  door.send(Side::Modem, "k");  // not a protocol: echo, two empty lines, the menu again
  door.waitFor(Side::Modem, "Select: ");
  echoWithLineEnd(expected, "k");
  afterProtocol(expected);
  askProtocol(expected);
  door.send(Side::Modem, "X");
  door.waitFor(Side::Modem, "download? ");
  echoWithLineEnd(expected, "X");
  afterProtocol(expected);
  askFileName(expected);
  door.send(Side::Modem, "A");
  door.waitFor(Side::Modem, "A");
  door.send(Side::Modem, "*");  // refused: the message on its own line, then an empty name
  door.waitFor(Side::Modem, "download? ");
  typeOnBoth(expected, "A");
  expected.both([](Screen& c, const Colours&) {
    c.tab(10).put("You can not download a file with character * in it.").end();
  });
  askFileName(expected);
  typeFileName(door, "FILES.TXT");
  door.waitFor(Side::Modem, ")o}");
  typeOnBoth(expected, "FILES.TXT\r");
  askConfirmation(expected, "FILES.TXT");
  door.send(Side::Modem, "\r");  // Enter: not echoed, the question again after an empty line
  door.waitFor(Side::Modem, ")o}");
  askConfirmation(expected, "FILES.TXT");
  door.send(Side::Modem, "q");  // echoed, then the question again
  door.waitFor(Side::Modem, ")o}");
  typeOnBoth(expected, "q");
  askConfirmation(expected, "FILES.TXT");
  door.send(Side::Modem, "n");  // back to the name prompt, on a new line
  door.waitFor(Side::Modem, "download? ");
  typeOnBoth(expected, "n");
  askFileName(expected);
  door.waitFor(Side::Console, "download? ");
  door.waitFor(Side::Console, "download? ");
  door.waitFor(Side::Console, "download? ");

  EXPECT_EQ(escapeBytes(door.transcript(Side::Modem)), escapeBytes(expected.modem.bytes()));
  EXPECT_EQ(escapeBytes(withoutDisplayControls(door.transcript(Side::Console))),
            escapeBytes(expected.console.bytes()));

  // A name of five characters ends the door without a word.
  typeFileName(door, "A.ZIP");
  EXPECT_EQ(door.waitExit(), 0);
  EXPECT_EQ(escapeBytes(door.rest(Side::Modem)), "\\r");
}

class HotKey : public ::testing::TestWithParam<const char*> {};

TEST_P(HotKey, AtTheContinuePromptEndsTheDoorSilently) {
  DemoNode node;
  node.writeControl();
  DoorProcess door(node.options());
  door.waitFor(Side::Modem, "Select: ");
  door.waitFor(Side::Console, "Select: ");

  door.send(Side::Console, GetParam());
  EXPECT_EQ(door.waitExit(), 0);
  EXPECT_EQ(escapeBytes(door.rest(Side::Modem)), "");
  EXPECT_EQ(escapeBytes(withoutDisplayControls(door.rest(Side::Console))), "");
}

const char* const kModifiers[] = {"Alone", "Shift", "Ctrl", "Alt"};

INSTANTIATE_TEST_SUITE_P(F10, HotKey,
                         ::testing::Values("\x1b[21~", "\x1b[21;2~", "\x1b[21;5~", "\x1b[21;3~"),
                         [](const auto& info) { return kModifiers[info.index]; });

// The caller's line as the door's only terminal: no local console, so every screen line
// reaches the caller once, and every key is read once and echoed once.
class StdioLine : public ::testing::TestWithParam<LineMode> {};

TEST_P(StdioLine, CarriesEachLineAndKeyOnce) {
  DemoNode node;
  node.writeControl();
  DoorOptions options = node.options();
  options.mode = GetParam();
  options.rawModemLine = false;  // as a BBS hands it over: the door must make it raw itself
  DoorProcess door(options);

  door.waitFor(Side::Modem, "Select: ");
  door.send(Side::Modem, "Y");
  door.waitFor(Side::Modem, "> to continue...");
  door.send(Side::Modem, "\r");
  door.waitFor(Side::Modem, "Select: ");
  door.send(Side::Modem, "Q");
  EXPECT_EQ(door.waitExit(), 0);

  DualScreen expected;
  dialogToProtocol(expected, rightsNoticeIn(door.transcript(Side::Modem)));
  echoWithLineEnd(expected, "Q");
  EXPECT_EQ(escapeBytes(door.transcript(Side::Modem)), escapeBytes(expected.modem.bytes()));
}

INSTANTIATE_TEST_SUITE_P(Lines, StdioLine,
                         ::testing::Values(LineMode::stdioTerminal, LineMode::stdioPipes),
                         [](const auto& info) {
                           return info.param == LineMode::stdioTerminal ? "Terminal" : "Pipes";
                         });

}  // namespace
}  // namespace e2e
