// How the prompts take their answers: which keys end the run, which repeat the question, and
// which of several waiting keys counts.

#include "DoorHarness.h"

namespace quorvine::testing {
namespace {

// N and Q end the run right after their echo: nothing more is shown or logged.
struct EndingAnswer {
  const char* name;
  std::vector<std::string> keys;
  std::string localTail;
  std::string modemTail;
};

class EndingAnswers : public DoorHarness, public ::testing::WithParamInterface<EndingAnswer> {};

TEST_P(EndingAnswers, EndRightAfterTheEcho) {
  std::vector<Step> steps;
  for (const auto& key : GetParam().keys) steps.push_back(local(key));
  script(steps);
  run();
  ASSERT_TRUE(ended);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(endsWith(screen(), GetParam().localTail)) << screen();
  EXPECT_TRUE(endsWith(sent(), GetParam().modemTail)) << sent();
  EXPECT_EQ(logText(), kLogGroup);
  EXPECT_EQ(fp.serial.raisedOrder, std::vector<int>{1});
  EXPECT_TRUE(fp.processes.commands.empty());
}

INSTANTIATE_TEST_SUITE_P(
    ContinueAndMenu, EndingAnswers,
    ::testing::Values(EndingAnswer{"CapitalN", {"N"}, "Select: N\r\n", "Select: N\r"},
                      EndingAnswer{"SmallN", {"n"}, "Select: n\r\n", "Select: n\r"},
                      EndingAnswer{"CapitalQ", {"y", "\r", "Q"}, "Select: Q\r\n", "Select: Q\r"},
                      EndingAnswer{"SmallQ", {"Y", "\r", "q"}, "Select: q\r\n", "Select: q\r"}),
    [](const auto& info) { return info.param.name; });

// A name of 5 characters or fewer ends the door silently; 6 go on to the confirmation.
struct NameCase {
  const char* name;
  std::string typed;
  bool goesOn;
};

class NameLength : public DoorHarness, public ::testing::WithParamInterface<NameCase> {};

TEST_P(NameLength, ShortNamesEndSilently) {
  script({{local("y"), local("\r"), local("z")}, typed(GetParam().typed + "\r"), {local(kF10)}});
  run();
  ASSERT_TRUE(ended);
  const std::string question = " is the file you wish to download, correct?  {Y)es or N)o}";
  if (GetParam().goesOn) {
    EXPECT_TRUE(endsWith(screen(), GetParam().typed + question));
  } else {
    EXPECT_TRUE(endsWith(screen(), "download? " + GetParam().typed + "\r")) << screen();
    EXPECT_TRUE(endsWith(sent(), "download? " + GetParam().typed + "\r"));
    EXPECT_EQ(logText(), kLogGroup);
  }
}

INSTANTIATE_TEST_SUITE_P(Names, NameLength,
                         ::testing::Values(NameCase{"Empty", "", false},
                                           NameCase{"FiveCharacters", "A.ZIP", false},
                                           NameCase{"SixCharacters", "AB.ZIP", true}),
                         [](const auto& info) { return info.param.name; });

TEST_F(DoorHarness, NoAtTheConfirmationAsksForTheNameAgainAndKeepsTheProtocol) {
  script({{local("y"), local("\r"), local("x")},
          typed("FIRST.ZIP\rn"),
          typed("OTHER.ZIP\ry"),
          {local("\r")}});
  run();
  ASSERT_EQ(fp.processes.commands.size(), 1u);
  EXPECT_TRUE(
      startsWith(fp.processes.commands[0], "tape restore \\OTHER.ZIP 'DL\\OTHER.ZIP' /v=1 >"));
  EXPECT_EQ(count(screen(), "Enter the Download Protocol"), 1u);
  // The prompt again, on a new line after the echoed n.
  EXPECT_TRUE(contains(screen(), "{Y)es or N)o}n\r\n         What is the name"));
}

TEST_F(DoorHarness, SmallLettersAnswerEveryQuestion) {
  script({{local("y"), local("\r"), local("z")}, typed("GAME.ZIP\ry"), {local("\r")}});
  run();
  EXPECT_TRUE(contains(screen(), "Select: y\r\n"));
  EXPECT_TRUE(contains(screen(), "Select: z\r\n"));
  EXPECT_TRUE(contains(screen(), "N)o}y"));
  ASSERT_EQ(fp.processes.commands.size(), 1u);
}

TEST_F(DoorHarness, WrongKeysRepeatTheirQuestion) {
  script({
      {local("\r"), local("y")},       // Enter at the continue question
      {local("a"), local("\r")},       // another key at the Enter prompt
      {local(kCursorUp), local("z")},  // a key without character code at the menu
      typed("GAME.ZIP\r"),
      {local("\r"), local("k"), local(kF10)},
  });
  run();
  ASSERT_TRUE(ended);
  EXPECT_EQ(count(screen(), "Do you wish to continue?"), 2u);
  EXPECT_TRUE(contains(screen(), "Select: \r\r\n"));
  EXPECT_EQ(count(screen(), "> to continue..."), 2u);
  // The repeated Enter prompt starts on a new line and nothing was echoed.
  EXPECT_TRUE(contains(screen(), "> to continue...\r\n         Press <Enter>"));
  EXPECT_EQ(count(screen(), "Enter the Download Protocol"), 2u);
  EXPECT_TRUE(contains(sent(), std::string("Select: \0H\r", 11)));
  EXPECT_TRUE(contains(screen(), "Select: ^@H\r\n"));
  // Enter at the confirmation: no echo, the question again after an empty line.
  const std::string question =
      "    GAME.ZIP is the file you wish to download, correct?  {Y)es or N)o}";
  EXPECT_TRUE(contains(screen(), question + "\r\n" + question + "k\r\n" + question));
}

TEST_F(DoorHarness, TheLastOfSeveralModemBytesCounts) {
  script({{modem("yn")}});  // both arrive before one poll: the y is lost
  run();
  EXPECT_TRUE(endsWith(screen(), "Select: n\r\n"));
  EXPECT_FALSE(contains(screen(), "Select: y"));
}

TEST_F(DoorHarness, AModemByteBeatsALocalKeyOfTheSamePoll) {
  script({act([this] {
            fp.console.type("n");
            line().receive("y");
          }),
          local(kF10)});
  run();
  EXPECT_TRUE(contains(screen(), "Select: y\r\n"));
  EXPECT_TRUE(contains(screen(), "Now  that I  see"));
}

TEST_F(DoorHarness, CarriageReturnAndLineFeedTogetherGiveTheLineFeed) {
  script({{local("y"), modem("\r\n"), modem("\r"), local(kF10)}});
  run();
  // The line feed is no Enter: the prompt is asked once more before the menu.
  EXPECT_EQ(count(screen(), "Press <Enter> to continue..."), 2u);
  EXPECT_TRUE(contains(screen(), "Enter the Download Protocol"));
}

TEST_F(DoorHarness, ALineFeedPolledAloneAnswersTheNextWait) {
  script({{local("y"), modem("\r"), modem("\n"), local(kF10)}});
  run();
  EXPECT_EQ(count(screen(), "Press <Enter> to continue..."), 1u);
  EXPECT_EQ(count(screen(), "Enter the Download Protocol"), 2u);
  EXPECT_TRUE(contains(sent(), "Select: \n\r"));
}

TEST_F(DoorHarness, KeysTypedAheadAnswerOneWaitEach) {
  script({local("y\rz"), local(kF10)});
  run();
  EXPECT_TRUE(contains(screen(), "Select: z\r\n"));
  EXPECT_TRUE(endsWith(screen(), "download? "));
}

TEST_F(DoorHarness, FileNameEditorKeepsEveryOtherKey) {
  // A cursor key adds two characters; byte 127 from the modem is a character, not an erase.
  script({{local("y"), local("\r"), local("z"), local(kCursorUp), modem("\x7f")},
          typed("AB CD\r"),
          {local(kF10)}});
  run();
  const std::string name = std::string(
      "\0H\x7f"
      "AB CD",
      8);
  EXPECT_TRUE(contains(sent(), "    " + name + " is the file you wish"));
  EXPECT_TRUE(contains(screen(), "    ^@H^?AB CD is the file you wish"));
}

TEST_F(DoorHarness, BackspaceErasesOnBothSidesButNotPastTheStart) {
  script({{local("y"), local("\r"), local("z"), modem("\b"), local("A"), modem("\b"), modem("\b")},
          typed("GAME.ZIP\r"),
          {local(kF10)}});
  run();
  EXPECT_TRUE(contains(screen(), "download? A\b \bGAME.ZIP\r"));
  EXPECT_TRUE(contains(sent(), "download? A\b \bGAME.ZIP\r"));
}

TEST_F(DoorHarness, AWildcardDropsTheNameTypedSoFar) {
  script({{local("y"), local("\r"), local("z")}, typed("ABC?GAME.ZIP\ry"), {local("\r")}});
  run();
  EXPECT_TRUE(contains(screen(),
                       "download? ABC\r\n         You can not download a file with character ? "
                       "in it.\r\n         What is the name"));
  ASSERT_EQ(fp.processes.commands.size(), 1u);
  EXPECT_TRUE(
      startsWith(fp.processes.commands[0], "tape restore \\GAME.ZIP 'DL\\GAME.ZIP' /v=1 >"));
}

// A caller's control bytes must not drive the sysop's terminal; the caller gets them back raw.
TEST_F(DoorHarness, CallerEscapeIsEchoedVisiblyOnTheConsoleOnly) {
  script({{modem("\x1b"), local("n")}});
  run();
  EXPECT_TRUE(contains(screen(), "Select: ^[\r\n"));
  EXPECT_TRUE(contains(sent(), "Select: \x1b\r"));
  EXPECT_FALSE(contains(fp.console.written, "\x1b"));
}

}  // namespace
}  // namespace quorvine::testing
