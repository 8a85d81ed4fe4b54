// A sysop's console that shows no colours and moves no cursor ($TERM dumb, unset or unknown to
// terminfo) gets the door's screens as plain text: no escape sequence reaches it.

#include <gtest/gtest.h>

#include "tests/e2e/DemoNode.h"
#include "tests/e2e/Harness.h"

namespace e2e {
namespace {

class PlainConsole : public ::testing::TestWithParam<const char*> {};

TEST_P(PlainConsole, GetsTheScreensWithoutEscapeSequences) {
  DemoNode node;
  node.writeWildcatCaller("JOHN Q PUBLIC", "2400", true);  // colours on
  node.writeControl();
  DoorOptions options = node.options();
  options.term = GetParam();
  DoorProcess door(options);
  door.waitFor(Side::Console, "Select: ");
  door.send(Side::Modem, "N");
  EXPECT_EQ(door.waitExit(), 0);
  const std::string& console = door.transcript(Side::Console);
  EXPECT_NE(console.find("Do you wish to continue?"), std::string::npos) << escapeBytes(console);
  EXPECT_EQ(console.find('\x1b'), std::string::npos) << escapeBytes(console);
  // The caller's own terminal type is the drop file's business: the line keeps its colours.
  EXPECT_NE(door.transcript(Side::Modem).find('\x1b'), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Terminals, PlainConsole,
                         ::testing::Values("dumb", "", "no-such-terminal-type"),
                         [](const auto& info) {
                           const std::string type = info.param;
                           return type.empty()     ? std::string("Unset")
                                  : type == "dumb" ? std::string("Dumb")
                                                   : std::string("UnknownToTerminfo");
                         });

}  // namespace
}  // namespace e2e
