// The caller line's output modes chosen in commParams: line ends, column counting and the
// end-of-file mark at close.

#include <gtest/gtest.h>

#include <ostream>

#include "tests/e2e/DemoNode.h"
#include "tests/e2e/ExpectedScreens.h"
#include "tests/e2e/Harness.h"

namespace e2e {
namespace {

struct OutputMode {
  const char* commParams;
  Screen modem;             // how the caller's line lays out the screens
  const char* answer;       // the caller's answer N, as this mode lets it through
  const char* afterAnswer;  // what the caller sees after answering, to the end of the run
};

void PrintTo(const OutputMode& x, std::ostream* out) {
  *out << x.commParams;
}

class ModemOutputMode : public ::testing::TestWithParam<OutputMode> {};

TEST_P(ModemOutputMode, ShapesEveryLineToTheCaller) {
  DemoNode node;
  node.fields.commParams = GetParam().commParams;
  node.writeControl();
  DoorProcess door(node.options());

  door.waitFor(Side::Console, "Select: ");
  door.waitFor(Side::Modem, "Select: ");
  DualScreen expected;
  expected.modem = GetParam().modem;
  const std::string notice = rightsNoticeIn(door.transcript(Side::Modem));
  showBanner(expected, notice);
  showIntroduction(expected);
  askContinue(expected);
  EXPECT_EQ(escapeBytes(door.transcript(Side::Modem)), escapeBytes(expected.modem.bytes()));
  // The console keeps CR LF whatever the caller's line does.
  EXPECT_EQ(escapeBytes(withoutDisplayControls(door.transcript(Side::Console))),
            escapeBytes(expected.console.bytes()));

  for (char key : std::string(GetParam().answer)) door.send(Side::Modem, std::string(1, key));
  EXPECT_EQ(door.waitExit(), 0);
  EXPECT_EQ(escapeBytes(door.rest(Side::Modem)), escapeBytes(GetParam().afterAnswer));
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ModemOutputMode,
    ::testing::Values(OutputMode{"N,8,1", Screen::modem(), "N", "N\r"},
                      OutputMode{"N,8,1,LF", Screen::modem(true), "N", "N\r\n"},
                      // BIN sends every byte unchanged and adds nothing, not even for LF
                      OutputMode{"N,8,1,BIN,LF", Screen::modemBinary(), "N", "N\r"},
                      // ASC ends the output with an end-of-file mark when the port closes
                      OutputMode{"N,8,1,ASC", Screen::modem(), "N", "N\r\x1a"}),
    [](const auto& info) {
      std::string name = info.param.commParams;
      std::erase(name, ',');
      return name;
    });

}  // namespace
}  // namespace e2e
