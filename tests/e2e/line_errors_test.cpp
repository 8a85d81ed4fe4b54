// Errors on the caller's line that the terminal does not mark in the data: a framing error
// while parity is not checked, an overrun. The driver's error counters tell of them (here the
// modem-line simulator's), and the byte they hit is a line error, whatever the parity setting.

#include <gtest/gtest.h>

#include <fstream>
#include <ostream>

#include "tests/e2e/DemoNode.h"
#include "tests/e2e/Harness.h"
#include "tests/e2e/LogPatterns.h"
#include "tests/e2e/ModemLines.h"
#include "tests/e2e/Screen.h"

namespace e2e {
namespace {

struct CountedError {
  const char* commParams;
  const char* counters;
};

void PrintTo(const CountedError& c, std::ostream* out) {
  *out << c.commParams << " " << c.counters;
}

class CountedLineError : public ::testing::TestWithParam<CountedError> {};

TEST_P(CountedLineError, IsError57AtTheNextKey) {
  DemoNode node;
  node.fields.commParams = GetParam().commParams;
  node.writeControl();
  DoorOptions options = node.options();
  options.modemSimState = node.path("lines");
  options.modemSimCounters = node.path("counters");
  setModemLines(options.modemSimState, 1, 1, 1);
  std::ofstream(options.modemSimCounters) << "frame=0 overrun=0 parity=0 brk=0\n";
  DoorProcess door(options);
  door.waitFor(Side::Modem, "Select: ");
  std::ofstream(options.modemSimCounters) << GetParam().counters << "\n";
  door.send(Side::Modem, "Y");
  EXPECT_EQ(door.waitExit(), 0);
  EXPECT_NE(withoutDisplayControls(door.transcript(Side::Console))
                .find("ERROR  57  Returning to THE NIGHT OWL BBS ..."),
            std::string::npos)
      << escapeBytes(door.transcript(Side::Console));
  auto lines = node.logLines();
  ASSERT_EQ(lines.size(), 5u) << escapeBytes(node.log());
  EXPECT_TRUE(isLogEntry(lines[4], "* ", " Unknown ERROR  57 , Returning to BBS...")) << lines[4];
}

INSTANTIATE_TEST_SUITE_P(
    Settings, CountedLineError,
    ::testing::Values(CountedError{"E,7,1", "frame=1"}, CountedError{"O,7,1", "frame=3"},
                      CountedError{"M,7,1", "frame=1"}, CountedError{"S,7,2", "frame=1"},
                      CountedError{"E,7,1,PE", "overrun=1"}, CountedError{"N,8,1", "overrun=2"}));

// Parity errors are only the caller's business when PE asks for them: a counted parity error
// without it leaves the key as it came.
TEST(CountedLineError, ParityIsNotReportedUnlessAskedFor) {
  DemoNode node;
  node.fields.commParams = "E,7,1";
  node.writeControl();
  DoorOptions options = node.options();
  options.modemSimState = node.path("lines");
  options.modemSimCounters = node.path("counters");
  setModemLines(options.modemSimState, 1, 1, 1);
  DoorProcess door(options);
  door.waitFor(Side::Modem, "Select: ");
  std::ofstream(options.modemSimCounters) << "parity=4\n";
  door.send(Side::Modem, "Y");
  door.waitFor(Side::Modem, "> to continue...");
  door.send(Side::Console, "\x1b[21~");
  EXPECT_EQ(door.waitExit(), 0);
}

}  // namespace
}  // namespace e2e
