// The caller's keys as terminals send them: several bytes in one read, CR LF and CR NUL for
// Enter, 127 for Backspace. Whatever arrives together must get through exactly as if it had
// been typed key by key.

#include <ostream>
#include <tuple>

#include "DoorHarness.h"
#include "door/CallerSequences.h"

namespace quorvine::testing {
namespace {

// One whole run of the door on the fakes, for comparing two runs with each other.
struct Call : DoorHarness {
  void TestBody() override {}
};

struct TogetherCase {
  const char* name;
  std::vector<std::string> before;  // local keys that reach the prompt
  std::string input;                // what the caller's terminal sends there
  std::string after;                // the next local key ("" for none)
  std::string modemShows;           // a piece of what the caller must then see
};

void PrintTo(const TogetherCase& c, std::ostream* out) {
  *out << c.name;
}

const std::string kPastedName = std::string(56, 'A') + ".ZIP";  // 60 bytes

const TogetherCase kTogether[] = {
    {"CrLfAtTheEnterPrompt", {"y"}, "\r\n", "q", "Download Protocol\r\r" + std::string(14, ' ')},
    {"CrNulAtTheEnterPrompt", {"y"}, std::string("\r\0", 2), "q", "Select: q\r"},
    {"YesCrLfAtTheContinueQuestion", {}, "y\r\n", "q", "Select: y\r"},
    {"NameWithEnter", {"y", "\r", "z"}, "GAME.ZIP\r", kF10, "    GAME.ZIP is the file"},
    {"NameWithDeleteInIt",
     {"y", "\r", "z"},
     "GAMEX\x7f.ZIP\r",
     kF10,
     "GAMEX\b \b.ZIP\r\r    GAME.ZIP is the file"},
    {"PastedNameOf60Bytes",
     {"y", "\r", "z"},
     kPastedName + "\r",
     kF10,
     "    " + kPastedName + " is the file"},
};

class ArrivingTogether : public ::testing::TestWithParam<TogetherCase> {};

TEST_P(ArrivingTogether, GetsThroughAsIfTypedKeyByKey) {
  const TogetherCase& c = GetParam();
  auto play = [&](Call& call, bool oneRead) {
    std::vector<Step> steps;
    for (const auto& key : c.before) steps.push_back(call.local(key));
    if (oneRead) {
      steps.push_back(call.modem(c.input));
    } else {
      for (char byte : c.input) steps.push_back(call.modem(std::string(1, byte)));
    }
    if (!c.after.empty()) steps.push_back(call.local(c.after));
    call.script(steps);
    call.run();
    ASSERT_TRUE(call.ended);
  };
  Call together, keyByKey;
  play(together, true);
  play(keyByKey, false);
  EXPECT_EQ(together.sent(), keyByKey.sent());
  EXPECT_EQ(together.screen(), keyByKey.screen());
  EXPECT_EQ(together.logText(), keyByKey.logText());
  EXPECT_TRUE(contains(together.sent(), c.modemShows)) << together.sent();
  // Each prompt was asked once: no byte was taken for a wrong answer.
  EXPECT_LE(count(together.sent(), "Do you wish to continue?"), 1u);
  EXPECT_LE(count(together.sent(), "> to continue..."), 1u);
  EXPECT_LE(count(together.sent(), "Enter the Download Protocol"), 1u);
}

INSTANTIATE_TEST_SUITE_P(Inputs, ArrivingTogether, ::testing::ValuesIn(kTogether),
                         [](const auto& info) { return std::string(info.param.name); });

// The line feed of a CR LF Enter may come in the read after the carriage return.
TEST_F(DoorHarness, ALineFeedAfterAnEnterInALaterReadIsDropped) {
  script({local("y"), modem("\r"), modem("\n", 30s), local("q")});
  run();
  EXPECT_EQ(count(screen(), "Enter the Download Protocol"), 1u);
  EXPECT_TRUE(contains(screen(), "Select: q\r\n"));
}

// Only straight after a carriage return: elsewhere a zero byte is a key, and a line feed is
// Enter (line-mode telnet clients, netcat).
TEST_F(DoorHarness, AZeroByteOnItsOwnIsAKeyAndALineFeedOnItsOwnIsEnter) {
  script({modem(std::string(1, '\0')), local("y"), modem("\n"), local("q")});
  run();
  EXPECT_EQ(count(sent(), "Do you wish to continue?"), 2u);
  EXPECT_TRUE(contains(sent(), std::string("Select: \0\r", 10)));
  EXPECT_EQ(count(sent(), "> to continue..."), 1u) << "the line feed answered the Enter prompt";
  EXPECT_TRUE(contains(sent(), "Select: q\r"));
}

TEST_F(DoorHarness, ANameEndedByALineFeedIsTheNameWithoutIt) {
  script({{local("y"), local("\r"), local("z"), modem("GAME.ZIP\n")}, {local(kF10)}});
  run();
  EXPECT_TRUE(contains(sent(), "download? GAME.ZIP\r\r    GAME.ZIP is the file"));
}

// Blanks around a typed name are echoed as typed and are not part of the name.
TEST_F(DoorHarness, BlanksAroundANameAreNotPartOfIt) {
  fp.processes.onRun = [this](std::string_view) {
    fp.files.put(fp.files.hostPath("DL\\GAME.ZIP"), "x");
  };
  script({{local("y"), local("\r"), local("z"), modem("  GAME.ZIP \t \r")},
          {local("y"), local(kF10)}});
  run();
  EXPECT_TRUE(contains(sent(), "download?   GAME.ZIP \t \r\r    GAME.ZIP is the file"));
  ASSERT_FALSE(fp.processes.commands.empty());
  EXPECT_TRUE(startsWith(fp.processes.commands[0], "tape restore \\GAME.ZIP 'DL\\GAME.ZIP' /v=1 >"))
      << fp.processes.commands[0];
}

// A carriage return after a carriage return is an Enter of its own.
TEST_F(DoorHarness, TwoCarriageReturnsAreTwoEnters) {
  script({local("y"), modem("\r\r\n"), local(kF10)});
  run();
  // The second Enter answers the menu wrongly: the menu again, and no line feed is a key.
  EXPECT_EQ(count(sent(), "Enter the Download Protocol"), 2u);
  EXPECT_TRUE(contains(sent(), "Select: \r\r"));
  EXPECT_FALSE(contains(sent(), "Select: \n"));
}

TEST_F(DoorHarness, ALocalKeyAndAModemByteOfTheSamePollBothCount) {
  script({act([this] {
            fp.console.type("y");
            line().receive("\r");
          }),
          local(kF10)});
  run();
  EXPECT_TRUE(contains(screen(), "Select: y\r\n"));
  EXPECT_TRUE(contains(screen(), "Enter the Download Protocol"));
}

}  // namespace
}  // namespace quorvine::testing

namespace quorvine::testing {
namespace {

// A cursor or function key from the caller at each prompt: the call goes on exactly as if it
// had not been pressed (no answer, no echo, nothing in the name), on both screens and in the
// log.
struct PromptCase {
  const char* name;
  std::vector<std::string> before;  // local keys that reach the prompt
  std::vector<std::string> after;   // local keys that answer it and end the call
  std::string prompt;               // the prompt's last words, where the sequence arrives
};

void PrintTo(const PromptCase& c, std::ostream* out) {
  *out << c.name;
}

const PromptCase kPrompts[] = {
    {"ContinueQuestion", {}, {"y", "q"}, "Select: "},
    {"EnterPrompt", {"y"}, {"\r", "q"}, "> to continue..."},
    {"ProtocolMenu", {"y", "\r"}, {"z", kF10}, "Select: "},
    {"InsideAName",
     {"y", "\r", "z", "G", "A"},
     {"M", "E", ".", "Z", "I", "P", "\r", kF10},
     "download? GA"},
    {"Confirmation",
     {"y", "\r", "z", "G", "A", "M", "E", ".", "Z", "I", "P", "\r"},
     {"n", kF10},
     "N)o}"},
    {"StartOrAbort",
     {"y", "\r", "z", "G", "A", "M", "E", ".", "Z", "I", "P", "\r", "y"},
     {"q"},
     "> to abort..."},
};

const char* const kSequences[] = {"\x1b[C", "\x1bOQ", "\x1b[1;5C", "\x1b[21~", "\x1b[D", "\x1b[[B"};

struct Played {
  std::string sent, screen, log;
  std::vector<std::string> commands;
  std::vector<std::string> files;
};

Played playAtPrompt(const PromptCase& c, const std::string& sequence, bool split) {
  Call call;
  call.fp.processes.onRun = [&call](std::string_view line) {
    if (line.find("tape restore") != std::string_view::npos)
      call.fp.files.put(call.fp.files.hostPath("DL\\GAME.ZIP"), "restored");
  };
  std::vector<Step> steps;
  for (const auto& key : c.before) steps.push_back(call.local(key));
  if (split) {
    for (char byte : sequence) steps.push_back(call.modem(std::string(1, byte), 20ms));
  } else if (!sequence.empty()) {
    steps.push_back(call.modem(sequence));
  }
  for (const auto& key : c.after) steps.push_back(call.local(key));
  call.script(steps);
  call.run();
  EXPECT_TRUE(call.ended);
  Played played{call.sent(), call.screen(), call.logText(), call.fp.processes.commands, {}};
  for (const auto& [path, bytes] : call.fp.files.files) played.files.push_back(path);
  return played;
}

class SequenceAtAPrompt
    : public ::testing::TestWithParam<std::tuple<PromptCase, const char*, bool>> {};

TEST_P(SequenceAtAPrompt, AnswersNothingAndShowsNothing) {
  const auto& [prompt, sequence, split] = GetParam();
  const Played without = playAtPrompt(prompt, "", false);
  const Played with = playAtPrompt(prompt, sequence, split);
  ASSERT_TRUE(contains(without.sent, prompt.prompt)) << without.sent;
  EXPECT_EQ(with.sent, without.sent);
  EXPECT_EQ(with.screen, without.screen);
  EXPECT_EQ(with.log, without.log);
  EXPECT_EQ(with.commands, without.commands);
  EXPECT_EQ(with.files, without.files);
}

INSTANTIATE_TEST_SUITE_P(Keys, SequenceAtAPrompt,
                         ::testing::Combine(::testing::ValuesIn(kPrompts),
                                            ::testing::ValuesIn(kSequences), ::testing::Bool()),
                         [](const auto& info) {
                           std::string name =
                               std::string(std::get<0>(info.param).name) + "_" +
                               std::to_string(info.index / 2 % std::size(kSequences));
                           return name + (std::get<2>(info.param) ? "_ByteByByte" : "_OneRead");
                         });

// A lone ESC from the caller stays the Esc key once no sequence has followed within its wait.
TEST_F(DoorHarness, ALoneCallerEscapeIsTheEscKeyAfterItsWait) {
  script({{local("y"), local("\r"), local("z"), modem("A\x1b"), modem("B", callerEscapeWait)},
          {local("\r"), local(kF10)}});
  run();
  EXPECT_TRUE(contains(sent(),
                       "download? A\x1b"
                       "B\r"));
}

}  // namespace
}  // namespace quorvine::testing

namespace quorvine::testing {
namespace {

// A caller whose terminal echoes its own keys (telnet DONT ECHO) gets no echo from the door;
// the console still shows every key, and the door's own texts reach the caller as before.
TEST_F(DoorHarness, ACallerWhoEchoesItselfGetsNoEcho) {
  Call echoing, plain;
  for (Call* call : {&echoing, &plain}) {
    call->line().callerEchoes = call == &echoing;
    call->script({call->modem("y"), call->modem("\r"), call->modem("z"),
                  call->modem("GAX\x7fME.ZIP\r"), call->modem("n"), call->local(kF10)});
    call->run();
    ASSERT_TRUE(call->ended);
  }
  EXPECT_EQ(echoing.screen(), plain.screen());
  EXPECT_TRUE(contains(plain.sent(), "Select: y\r"));
  EXPECT_TRUE(contains(echoing.sent(), "Select: \r")) << echoing.sent();
  EXPECT_TRUE(contains(echoing.sent(), "download? \r"));
  EXPECT_FALSE(contains(echoing.sent(), "GAX"));
  EXPECT_FALSE(contains(echoing.sent(), "\b \b"));
  // The door's own text with the typed name in it is no echo.
  EXPECT_TRUE(contains(echoing.sent(), "    GAME.ZIP is the file you wish"));
  EXPECT_TRUE(contains(echoing.sent(), "N)o}\r")) << "the n is the caller's own";
}

}  // namespace
}  // namespace quorvine::testing
