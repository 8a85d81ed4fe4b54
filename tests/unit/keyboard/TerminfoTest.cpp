// The display and key strings taken from terminfo, and the ANSI forms used where it has none.

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/posix/EscapeFilter.h"
#include "platform/posix/Terminfo.h"

namespace quorvine {
namespace {

// Checks the strings loadTerminalStrings gives for a terminal type, with one table of display
// strings and separate tests for keys and for withoutPadding. The expected bytes are literals, so
// a terminfo entry for xterm, linux or vt100 with other strings makes the display tests fail.
struct DisplayCase {
  const char* terminalType;
  const char* clear;
  const char* cursorTo3And7;
  const char* cursorVisible;
};

// GoogleTest finds this by the argument's type and uses it to print the parameter, so a failure
// names the terminal instead of dumping the struct's bytes.
std::ostream& operator<<(std::ostream& os, const DisplayCase& c) {
  return os << c.terminalType;
}

class DisplayStrings : public ::testing::TestWithParam<DisplayCase> {};

TEST_P(DisplayStrings, ComeFromTerminfoOrTheAnsiForms) {
  const auto strings = loadTerminalStrings(GetParam().terminalType, -1);
  EXPECT_EQ(strings.clear, GetParam().clear);
  // Row and column count from 1: 3 and 7 appear unchanged in "[3;7H".
  EXPECT_EQ(cursorMoveString(strings, 3, 7), GetParam().cursorTo3And7);
  EXPECT_EQ(strings.cursorVisible, GetParam().cursorVisible);
}

INSTANTIATE_TEST_SUITE_P(
    Terminals, DisplayStrings,
    ::testing::Values(
        DisplayCase{"xterm", "\x1b[H\x1b[2J", "\x1b[3;7H", "\x1b[?12l\x1b[?25h"},
        DisplayCase{"linux", "\x1b[H\x1b[J", "\x1b[3;7H", "\x1b[?25h\x1b[?0c"},
        // vt100's entries carry delays for tputs; they must not reach the screen as text.
        DisplayCase{"vt100", "\x1b[H\x1b[J", "\x1b[3;7H", "\x1b[?25h"},
        // A terminal that shows no colours and moves no cursor gets no sequence at all: the
        // clear is a line end.
        DisplayCase{"dumb", "\r\n", "", ""}, DisplayCase{"no-such-terminal-type", "\r\n", "", ""},
        DisplayCase{"", "\r\n", "", ""}),
    [](const auto& info) {
      std::string name = info.param.terminalType;
      if (name.empty()) name = "unset";
      std::replace(name.begin(), name.end(), '-', '_');
      return name;
    });

TEST(TerminfoKeys, XtermKeysInKeypadTransmitForm) {
  const auto keys = loadTerminalStrings("xterm", -1).keys;
  // Bytes and scan code must match in the same entry; order and additional keys are not checked.
  auto has = [&keys](const std::string& bytes, int scanCode) {
    return std::any_of(keys.begin(), keys.end(), [&](const KeySequence& key) {
      return key.bytes == bytes && key.scanCode == scanCode;
    });
  };
  EXPECT_TRUE(has("\x1b[21~", 68));
  EXPECT_TRUE(has("\x1bOP", 59));
  EXPECT_TRUE(has("\x1b[24~", 134));
  EXPECT_TRUE(has("\x1bOA", 72));
  EXPECT_TRUE(has("\x1bOH", 71));
  EXPECT_TRUE(has("\x1b[6~", 81));
  EXPECT_TRUE(has("\x1b[3~", 83));
}

TEST(TerminfoKeys, UnknownTerminalHasNone) {
  EXPECT_TRUE(loadTerminalStrings("no-such-terminal-type", -1).keys.empty());
  // Unlike the made-up type, dumb is a real terminfo type, but it defines no keys.
  EXPECT_TRUE(loadTerminalStrings("dumb", -1).keys.empty());
}

TEST(EscapeFilter, PassesTheTextAndDropsEverySequenceEvenWhenSplit) {
  EscapeFilter filter;
  EXPECT_EQ(filter.pass("\x1b[1;33mTHE NIGHT\x1b[0m OWL\x1b"), "THE NIGHT OWL");
  EXPECT_EQ(filter.pass("[2"), "");
  EXPECT_EQ(filter.pass("J\x1b"
                        "7BBS\r\n"),
            "BBS\r\n");
}

TEST(TerminfoPadding, OnlyDelayMarksAreRemoved) {
  const std::pair<const char*, const char*> cases[] = {
      {"\x1b[H\x1b[J$<50>", "\x1b[H\x1b[J"},
      {"a$<5*/>b$<2.5>", "ab"},
      {"$<x>", "$<x>"},        // not a delay
      {"cost $<", "cost $<"},  // unterminated
      {"$5", "$5"},
  };
  // The input is the failure message, since the loop gives its cases no names.
  for (const auto& [input, want] : cases) EXPECT_EQ(withoutPadding(input), want) << input;
}

}  // namespace
}  // namespace quorvine
