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

void PrintTo(const EndingAnswer& c, std::ostream* out) {
  *out << c.name;
}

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

void PrintTo(const NameCase& c, std::ostream* out) {
  *out << c.name;
}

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

TEST_F(DoorHarness, KeysTypedAheadAnswerOneWaitEach) {
  script({local("y\rz"), local(kF10)});
  run();
  EXPECT_TRUE(contains(screen(), "Select: z\r\n"));
  EXPECT_TRUE(endsWith(screen(), "download? "));
}

TEST_F(DoorHarness, FileNameEditorKeepsEveryOtherKey) {
  // A cursor key adds two characters, a tab and an escape one each.
  script({{local("y"), local("\r"), local("z"), local(kCursorUp), modem("\t\x1b")},
          typed("AB CD\r"),
          {local(kF10)}});
  run();
  const std::string name = std::string(
      "\0H\t\x1b"
      "AB CD",
      9);
  EXPECT_TRUE(contains(sent(), "    " + name + " is the file you wish"));
  EXPECT_TRUE(contains(screen(), "    ^@H^I^[AB CD is the file you wish"));
}

// Terminals send Backspace as 8 or as 127; both erase, and neither erases past the start.
class BackspaceKey : public DoorHarness, public ::testing::WithParamInterface<std::string> {};

TEST_P(BackspaceKey, ErasesOnBothSidesButNotPastTheStart) {
  const std::string erase = GetParam();
  script(
      {{local("y"), local("\r"), local("z"), modem(erase), local("A"), modem(erase), modem(erase)},
       typed("GAME.ZIP\r"),
       {local(kF10)}});
  run();
  EXPECT_TRUE(contains(screen(), "download? A\b \bGAME.ZIP\r"));
  EXPECT_TRUE(contains(sent(), "download? A\b \bGAME.ZIP\r"));
  EXPECT_TRUE(contains(screen(), "    GAME.ZIP is the file you wish"));
}

INSTANTIATE_TEST_SUITE_P(Bytes, BackspaceKey, ::testing::Values("\b", "\x7f"),
                         [](const auto& info) { return info.param == "\b" ? "Eight" : "Delete"; });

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
