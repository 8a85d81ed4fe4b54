// What the caller-data file decides: the log's caller group, the port speed and the colours.

#include <gtest/gtest.h>
#include <termios.h>

#include <functional>
#include <memory>
#include <ostream>
#include <set>

#include "tests/e2e/DemoNode.h"
#include "tests/e2e/ExpectedScreens.h"
#include "tests/e2e/Harness.h"
#include "tests/e2e/LogPatterns.h"

namespace e2e {
namespace {

// One caller file and what must come of it. The logged speed and the port speed are separate
// fields because a locked speed changes only the second.
struct CallerCase {
  const char* bbsType;
  std::function<void(DemoNode&)> writeCaller;
  const char* lockedSpeed;
  const char* callerText;  // after the caller line's stamp
  const char* speedText;   // after the speed line's stamp
  speed_t portSpeed;       // what the door set the caller's line to
};

void PrintTo(const CallerCase& x, std::ostream* out) {
  *out << x.bbsType << " " << x.lockedSpeed;
}

class CallerGroup : public ::testing::TestWithParam<CallerCase> {};

TEST_P(CallerGroup, IsLoggedAndTheLineRunsAtTheSpeed) {
  DemoNode node;
  node.fields.bbsType = GetParam().bbsType;
  node.fields.lockedSpeed = GetParam().lockedSpeed;
  // The caller file is written by the case itself, as each BBS type has its own format.
  GetParam().writeCaller(node);
  node.writeControl();
  DoorProcess door(node.options());

  door.waitFor(Side::Modem, "Select: ");
  // Read through the test's own slave descriptor while the door waits at its prompt, so these are
  // the settings it runs with and not what it leaves at exit.
  termios line{};
  ASSERT_EQ(tcgetattr(door.modemPty()->slave(), &line), 0);
  EXPECT_EQ(cfgetospeed(&line), GetParam().portSpeed);
  door.send(Side::Modem, "N");
  EXPECT_EQ(door.waitExit(), 0);

  auto lines = node.logLines();
  // A call that is left at the first question logs four lines: separator, empty line, caller,
  // speed. The count is asserted because the lines are indexed below.
  ASSERT_EQ(lines.size(), 4u) << escapeBytes(node.log());
  EXPECT_EQ(lines[0], kSeparator);
  EXPECT_EQ(lines[1], "");
  EXPECT_TRUE(isLogEntry(lines[2], "@#", GetParam().callerText)) << lines[2];
  EXPECT_TRUE(isLogEntry(lines[3], "# ", GetParam().speedText)) << lines[3];
}

// The Opus speed is written as a number and logged with two blanks before 2400; the other formats
// hold it as text and get one blank. From "1200 BAUD,N,8,1" only 1200 is used, and an empty last
// name leaves no blank after BOB. "NO" and "no" both mean that no speed is locked.
INSTANTIATE_TEST_SUITE_P(
    Formats, CallerGroup,
    ::testing::Values(
        CallerCase{"OPUS", [](DemoNode& n) { n.writeOpusCaller("JANE DOE", 2400, 0); }, "NO",
                   "  Caller JANE DOE", "  calling at  2400 baud.", B2400},
        CallerCase{"WILDCAT",
                   [](DemoNode& n) { n.writeWildcatCaller("JOHN Q PUBLIC", "9600", false); }, "NO",
                   "  Caller JOHN Q PUBLIC", "  calling at 9600 baud.", B9600},
        CallerCase{
            "RBBS",
            [](DemoNode& n) { n.writeRbbsCaller("ALICE", "SMITH", "1200 BAUD,N,8,1", false); },
            "NO", "  Caller ALICE SMITH", "  calling at 1200 baud.", B1200},
        // The locked speed runs the port; the log still shows the caller's own speed.
        CallerCase{"WILDCAT",
                   [](DemoNode& n) { n.writeWildcatCaller("JOHN Q PUBLIC", "2400", false); },
                   "19200", "  Caller JOHN Q PUBLIC", "  calling at 2400 baud.", B19200},
        CallerCase{"RBBS",
                   [](DemoNode& n) { n.writeRbbsCaller("BOB", "", "2400 BAUD,N,8,1", false); },
                   "no", "  Caller BOB", "  calling at 2400 baud.", B2400}),
    [](const auto& info) {
      // Test names must be unique, so the index is added in case two cases share type and locked
      // speed; the first becomes OPUS_NO_0.
      return std::string(info.param.bbsType) + "_" + info.param.lockedSpeed + "_" +
             std::to_string(info.index);
    });

TEST(CallerData, AnsiCallerBannerStartsInYellowOnBothChannels) {
  const std::string yellow = "\x1b[0;1;33;40m";
  DemoNode node;
  node.writeWildcatCaller("JOHN Q PUBLIC", "2400", true);
  node.writeControl();
  DoorProcess door(node.options());

  door.waitFor(Side::Modem, "Select: ");
  door.waitFor(Side::Console, "Select: ");
  // The colour comes before the banner's first line end. Yellow is 12 bytes, so 13 are compared
  // here, ending in CR, and 14 on the console, ending in CR LF.
  EXPECT_EQ(escapeBytes(door.transcript(Side::Modem).substr(0, yellow.size() + 1)),
            escapeBytes(yellow + "\r"));
  EXPECT_EQ(
      escapeBytes(
          withoutDisplayControls(door.transcript(Side::Console)).substr(0, yellow.size() + 2)),
      escapeBytes(yellow + "\r\n"));
  door.send(Side::Modem, "n");
  EXPECT_EQ(door.waitExit(), 0);
}

// Sixteen nodes append to one activity log at the same time: each caller's group must stay
// whole and no line may be split by another door's bytes.
TEST(CallerData, SixteenDoorsOnOneLogKeepTheirGroupsWhole) {
  constexpr int kDoors = 16;
  const int speeds[] = {300, 600, 1200, 2400, 4800, 9600, 19200};
  // Runs no door itself; it only lends its log directory to the others.
  DemoNode shared;
  std::vector<std::unique_ptr<DemoNode>> nodes;
  // Declared after nodes, so the doors are destroyed first, while the nodes they run on still
  // exist.
  std::vector<std::unique_ptr<DoorProcess>> doors;
  for (int i = 0; i < kDoors; ++i) {
    nodes.push_back(std::make_unique<DemoNode>());
    DemoNode& node = *nodes.back();
    node.fields.logDir = shared.fields.logDir;
    // The speed follows from the caller's number, which lets the check below tie the two lines
    // together: caller 9 gets speeds[2], 1200.
    node.writeWildcatCaller("CALLER NUMBER " + std::to_string(i), std::to_string(speeds[i % 7]),
                            false);
    node.writeControl();
  }
  // All doors are started before any is waited for; waiting inside this loop would run their
  // start-ups one after another and take away the contention on the log.
  for (auto& node : nodes) doors.push_back(std::make_unique<DoorProcess>(node->options()));
  // Each door is at its prompt before the first N goes out, so all sixteen are running at once.
  for (auto& door : doors) door->waitFor(Side::Modem, "Select: ");
  for (auto& door : doors) door->send(Side::Modem, "N");
  for (auto& door : doors) EXPECT_EQ(door->waitExit(), 0);

  auto lines = shared.logLines();
  // 64 lines. The loop reads four at a time, so a wrong count has to stop the test here.
  ASSERT_EQ(lines.size(), 4u * kDoors) << escapeBytes(shared.log());
  std::set<int> seen;
  for (size_t at = 0; at < lines.size(); at += 4) {
    EXPECT_EQ(lines[at], kSeparator);
    EXPECT_EQ(lines[at + 1], "");
    std::smatch caller, speed;
    // regex_match must cover the whole line, so bytes from another door before or after the text
    // fail it.
    ASSERT_TRUE(
        std::regex_match(lines[at + 2], caller,
                         std::regex("@#" + std::string(kStamp) + "  Caller CALLER NUMBER (\\d+)")))
        << lines[at + 2];
    ASSERT_TRUE(
        std::regex_match(lines[at + 3], speed,
                         std::regex("# " + std::string(kStamp) + "  calling at (\\d+) baud\\.")))
        << lines[at + 3];
    int number = std::stoi(caller[1]);
    // The groups may come in any order, so the number read from the caller line decides which
    // speed must follow. A speed line from another door's group shows up here when the two speeds
    // differ.
    EXPECT_EQ(std::stoi(speed[1]), speeds[number % 7]);
    seen.insert(number);
  }
  // The set drops repeats, so sixteen different numbers from sixteen groups mean that no caller
  // was logged twice.
  EXPECT_EQ(seen.size(), static_cast<size_t>(kDoors));
}

}  // namespace
}  // namespace e2e
