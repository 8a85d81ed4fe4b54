// The colour set chosen from the screen mode.

#include <gtest/gtest.h>

#include "DoorRig.h"
#include "config/Colours.h"

namespace quorvine {
namespace {

// Sets a screen mode, calls chooseColours and checks the mode and the five colour strings it
// leaves behind. The mode is capitalised in place, and the strings are filled just when the result
// is exactly "ANSI". With "ANSI " the blank counts, so the colours stay empty.
struct ColourCase {
  const char* screenMode;
  const char* upperMode;
  bool ansi;
};

void PrintTo(const ColourCase& c, std::ostream* out) {
  *out << ::testing::PrintToString(std::string(c.screenMode));
}

class ChooseColours : public ::testing::TestWithParam<ColourCase> {};

TEST_P(ChooseColours, GivesSgrStringsOnlyForAnAnsiCaller) {
  testing::DoorRig rig;
  rig.door.state.screenMode = GetParam().screenMode;
  // Matters most in the plain cases, where the function must actively empty the string and not
  // just leave it alone.
  rig.door.colours.red = "stale";  // whatever was there before is replaced
  chooseColours(rig.door);
  EXPECT_EQ(rig.door.state.screenMode, GetParam().upperMode);
  const auto& c = rig.door.colours;
  if (GetParam().ansi) {
    EXPECT_EQ(c.red, "\x1b[0;1;31;40m");
    EXPECT_EQ(c.yellow, "\x1b[0;1;33;40m");
    EXPECT_EQ(c.blue, "\x1b[0;1;34;40m");
    EXPECT_EQ(c.green, "\x1b[0;1;32;40m");
    EXPECT_EQ(c.blink, "\x1b[5m");
    // ESC, "[", "0;1;31;40" and "m" make 1 + 1 + 9 + 1 = 12 bytes.
    for (const auto* colour : {&c.red, &c.yellow, &c.blue, &c.green})
      EXPECT_EQ(colour->size(), 12u);
    EXPECT_EQ(c.blink.size(), 4u);
  } else {
    for (const auto* colour : {&c.red, &c.yellow, &c.blue, &c.green, &c.blink})
      EXPECT_EQ(*colour, "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChooseColours,
    ::testing::Values(ColourCase{"", "", false}, ColourCase{"ANSI", "ANSI", true},
                      ColourCase{"ansi", "ANSI", true}, ColourCase{"AnSi", "ANSI", true},
                      ColourCase{"ANSI ", "ANSI ", false}, ColourCase{"VT100", "VT100", false}));

}  // namespace
}  // namespace quorvine
