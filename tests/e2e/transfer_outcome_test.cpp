// What the caller and the log are told after the protocol driver has run: a download only when
// the driver says the file went whole. A stand-in driver under driverDir ends with the status
// the test gives it and notes the caller's speed it was handed.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <ostream>

#include "tests/e2e/CallerPlay.h"
#include "tests/e2e/DemoNode.h"
#include "tests/e2e/Harness.h"
#include "tests/e2e/LogPatterns.h"

namespace e2e {
namespace {

struct OutcomeCase {
  const char* name;
  int exitStatus;
  std::string shown;
  std::string marker;
  std::string logged;
};

void PrintTo(const OutcomeCase& c, std::ostream* out) {
  *out << c.name;
}

void writeStandInDriver(DemoNode& node, int exitStatus) {
  const std::string dir = node.path("driver");
  mkdir(dir.c_str(), 0755);
  const std::string path = dir + "/dsz";
  std::ofstream(path) << "#!/bin/sh\n"
                         "printf '%s' \"$QUORVINE_CALLER_SPEED\" > '"
                      << node.path("speed") << "'\nexit " << exitStatus << "\n";
  chmod(path.c_str(), 0755);
  node.fields.driverDir = dir + "/";
}

class DriverOutcome : public ::testing::TestWithParam<OutcomeCase> {};

TEST_P(DriverOutcome, IsWhatTheCallerAndTheLogAreTold) {
  DemoNode node;
  node.makeTape({{"GAME.ZIP", "the game"}});
  writeStandInDriver(node, GetParam().exitStatus);
  // The port runs at a locked speed; the driver must still learn the caller's own.
  node.fields.lockedSpeed = "19200";
  node.writeControl();
  DoorProcess door(node.options());
  playToTransferPrompt(door, "z", "GAME.ZIP", Seconds(30));
  door.send(Side::Modem, "C");
  door.waitFor(Side::Modem, "C\r");
  EXPECT_EQ(door.waitExit(Seconds(30)), 0);
  EXPECT_EQ(escapeBytes(door.rest(Side::Modem)),
            escapeBytes(GetParam().shown + "THE NIGHT OWL BBS ...\r"));
  auto lines = node.logLines();
  ASSERT_EQ(lines.size(), 5u) << escapeBytes(node.log());
  EXPECT_TRUE(isLogEntry(lines[4], GetParam().marker, GetParam().logged)) << lines[4];
  EXPECT_EQ(readFile(node.path("speed")), "2400") << "the driver times the send by it";
  EXPECT_EQ(readFile(node.fields.downloadDir + "GAME.ZIP"), "the game") << "the copy stays";
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, DriverOutcome,
    ::testing::Values(OutcomeCase{"Sent", 0, "Transfer complete, returning to ", "! ",
                                  "  Downloaded GAME.ZIP via z-modem."},
                      OutcomeCase{"Failed", 1, "Transfer failed, returning to ", "* ",
                                  "  Download of GAME.ZIP via z-modem failed."},
                      OutcomeCase{"Cancelled", 3, "Transfer failed, returning to ", "* ",
                                  "  Download of GAME.ZIP via z-modem failed."}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
