// The caller's keys as terminals send them: several bytes in one read, CR LF and CR NUL for
// Enter, 127 for Backspace. Whatever arrives together must get through exactly as if it had
// been typed key by key.

#include <ostream>

#include "DoorHarness.h"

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

// Only straight after a carriage return: elsewhere a line feed or a zero byte is a key.
TEST_F(DoorHarness, ALineFeedOrZeroByteOnItsOwnIsAKey) {
  script({modem("\n"), modem(std::string(1, '\0')), local("n")});
  run();
  EXPECT_EQ(count(sent(), "Do you wish to continue?"), 3u);
  EXPECT_TRUE(contains(sent(), "Select: \n\r"));
  EXPECT_TRUE(contains(sent(), std::string("Select: \0\r", 10)));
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
