// Whole dialogs, byte for byte on both sides, against transcripts built from the screen tables.

#include "DoorHarness.h"

namespace quorvine::testing {
namespace {

struct Colours {
  std::string red, yellow, blue, green;
};

// Without ANSI all four strings stay empty, so a colour item adds no bytes and the same screen
// methods serve both modes. With ANSI each sequence is an escape byte plus 11 printable bytes, and
// those 11 count towards the channel's column.
Colours coloursFor(bool ansi) {
  if (!ansi) return {};
  return {"\x1b[0;1;31;40m", "\x1b[0;1;33;40m", "\x1b[0;1;34;40m", "\x1b[0;1;32;40m"};
}

// The screens of the dialogs as the tables give them, for one channel.
struct ExpectedScreens {
  ExpectedScreens(bool modem, Colours colours) : out(modem), c(std::move(colours)) {}

  void bannerHead() {
    out.text(c.yellow);
    out.end();
    for (int i = 0; i < 5; ++i) out.end();
  }
  void bannerBlock() {
    out.lineAt(22, {"   Reelfetch"});
    out.lineAt(22, {"    Version 1.0"});
    out.lineAt(22, {"Copyright (c) Reelfetch authors"});
  }
  void introduction() {
    for (int i = 0; i < 3; ++i) out.end();
    // The sides differ here: the local screen turns blue and gets one more line end, while the
    // modem side stays yellow until the first blue item of the continue question.
    if (!out.modem) {
      out.text(c.blue);
      out.end();
    }
    for (const char* line :
         {"This is the Reelfetch Program.", "To  use  this program,  download a",
          "file called TAPELIST.LST from this", "or the  General File Area,  by the",
          "way, you can display  the files in", "the General File Area since  it is",
          "a text file."})
      out.lineAt(15, {line});
    out.end();
    out.end();
  }
  void continueQuestion() {
    out.lineAt(
        10, {"Do you wish to continue?   ", c.red, "Y", c.blue, ")es  ", c.red, "N", c.blue, ")o"});
    out.end();
    out.promptAt(10, {"Select: "});
  }
  // An echoed Enter gives two line movements, its own carriage return and then the line end:
  // "\r\r\n" locally, "\r\r" on the modem.
  void echoLine(const std::string& key) {
    out.callerText(key);
    out.end();
  }
  void carriageReturnLines(int count) {
    for (int i = 0; i < count; ++i) {
      out.text("\r");
      out.end();
    }
  }
  void delayNotice() {
    carriageReturnLines(10);
    out.lineAt(15, {"Now  that I  see that  you wish to continue"});
    out.lineAt(15, {"you  need  to know that when  you  download"});
    out.lineAt(15, {"from tape, there will be a 3-5 minute delay"});
    out.lineAt(15, {"before the actual download process starts."});
    carriageReturnLines(3);
  }
  // Asked twice in a row, the second prompt opens a new line by itself: the plain text leaves the
  // column at 37, past the target of 9, so the tab ends the line first.
  void enterPrompt() { out.promptAt(10, {"Press <", c.red, "Enter", c.blue, "> to continue..."}); }
  void protocolMenu() {
    out.lineAt(15, {"Enter the Download Protocol"});
    out.end();
    out.lineAt(15, {c.red, "      Z", c.blue, ")modem"});
    out.lineAt(15, {c.red, "      X", c.blue, ")modem"});
    out.lineAt(15, {c.red, "      Y", c.blue, ")modem"});
    out.lineAt(15, {c.red, "      Q", c.blue, ")uit"});
    out.end();
    out.promptAt(15, {"Select: "});
  }
  void namePrompt() { out.promptAt(10, {"What is the name of the file you wish to download? "}); }
  void wildcardMessage(const std::string& key) {
    out.lineAt(10, {"You can not download a file with character ", key, " in it."});
  }
  // The leading line end follows whatever stands before it: the name's carriage return, an echoed
  // wrong key, or the previous question when Enter was not echoed. The tab then starts from column
  // 0 and gives four blanks.
  void confirmation(const std::string& name) {
    out.end();
    out.tab(5);
    out.text(c.green);
    out.callerText(name);
    out.items({c.blue, " is the file you wish to download, correct?  {", c.red, "Y", c.blue,
               ")es or ", c.red, "N", c.blue, ")o}"});
  }

  // The column carries over from one screen to the next and decides whether a tab opens a new
  // line, so the methods must be called in the order of the dialog.
  ExpectedChannel out;
  Colours c;
};

class DialogTranscript : public DoorHarness, public ::testing::WithParamInterface<bool> {};

TEST_P(DialogTranscript, BothSidesGetTheTablesByteForByte) {
  bool ansi = GetParam();
  if (ansi) useAnsiCaller();
  script({
      {modem("\r"), local("y")},       // continue: Enter, then y
      {modem("x"), local("\r")},       // delay notice
      {local(kCursorUp), modem("Z")},  // protocol menu
      typed("ABC"),
      {local("*")},     // refused name
      {local("\x7f")},  // backspace at empty name
      {modem("G"), modem("A"), modem("M"), modem("E"), modem("X"), modem("\b")},
      typed(".ZIP\r"),                        // GAME.ZIP
      {modem("\r"), local("k"), modem("n")},  // confirmation: no
      typed("GAME.ZIP\r"),
      {local(kF10)},  // sysop ends it
  });
  run();
  ASSERT_TRUE(ended);
  EXPECT_EQ(status, 0);

  // From here on local is the expected screen and hides the harness's function of that name, so
  // the keys have to be scripted before this line.
  ExpectedScreens local(false, coloursFor(ansi)), remote(true, coloursFor(ansi));
  for (ExpectedScreens* side : {&local, &remote}) {
    ExpectedScreens& s = *side;
    s.bannerHead();
    s.bannerBlock();
    s.introduction();
    s.continueQuestion();
    s.echoLine("\r");
    s.continueQuestion();
    s.echoLine("y");
    s.delayNotice();
    s.enterPrompt();
    // The x was a wrong key: the prompt comes again with no echo between.
    s.enterPrompt();
    s.carriageReturnLines(10);
    s.protocolMenu();
    // The length is needed because the text starts with a zero byte. The modem gets both bytes
    // raw, the local screen shows ^@H.
    s.echoLine(std::string("\0H", 2));
    s.out.end();
    s.out.end();
    s.protocolMenu();
    s.echoLine("Z");
    s.out.end();
    s.out.end();
    s.namePrompt();
    s.out.callerText("ABC");
    // The refused * is not echoed. ABC leaves the column past 9, so the message starts on a new
    // line.
    s.wildcardMessage("*");
    s.namePrompt();
    // The delete at the empty name left no bytes on either side, so GAMEX follows the prompt
    // directly.
    s.out.callerText("GAMEX");
    s.out.text("\b \b");
    s.out.callerText(".ZIP\r");
    s.confirmation("GAME.ZIP");
    s.confirmation("GAME.ZIP");  // Enter: no echo
    s.out.callerText("k");
    s.confirmation("GAME.ZIP");
    s.out.callerText("n");
    s.namePrompt();
    s.out.callerText("GAME.ZIP\r");
    s.confirmation("GAME.ZIP");
  }
  // The fake console records the cursor call as a marker at the start; the modem side has no
  // counterpart.
  EXPECT_EQ(screen(), "<show-cursor>" + local.out.bytes);
  EXPECT_EQ(sent(), remote.out.bytes);
}

INSTANTIATE_TEST_SUITE_P(PlainAndAnsi, DialogTranscript, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Ansi" : "Plain"; });

// The plain question line as the tables spell it out: nine blanks and no escape byte.
TEST_F(DoorHarness, PlainCallerQuestionLineHasNoEscapeBytes) {
  script({{local("n")}});
  run();
  const std::string question = "\r\n         Do you wish to continue?   Y)es  N)o\r\n";
  EXPECT_NE(screen().find(question), std::string::npos);
  EXPECT_EQ(sent().find('\x1b'), std::string::npos);
}

}  // namespace
}  // namespace quorvine::testing
