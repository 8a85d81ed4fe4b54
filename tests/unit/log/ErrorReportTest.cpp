// The error trap's line for the sysop: every failure it handles is also reported with the file
// or device and the system's reason, while the screens and the log stay as they were.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "include/ErrorNumbers.h"
#include "include/ProcessEnded.h"
#include "log/ErrorTrap.h"
#include "tests/unit/config/DoorRig.h"

namespace quorvine {
namespace {

using testing::DoorRig;

// Runs the trap to its end; what the sysop's report got.
std::vector<std::string> trap(DoorRig& rig, int number, const std::string& detail) {
  EXPECT_THROW(errorTrap(rig.door, number, detail), ProcessEnded);
  return rig.fp.diagnostics.lines;
}

TEST(ErrorReport, AMissingControlFileIsReportedWithItsPathAndReason) {
  DoorRig rig;  // nothing open: the control file is still being looked for
  rig.door.state.openingControlFile = "yes";
  rig.door.state.controlPath = "/SRV/BBS/NODE1/QUORVINE.CTL";
  auto lines =
      trap(rig, err::FileNotFound, "open /srv/bbs/node1/QUORVINE.CTL: No such file or directory");
  EXPECT_EQ(lines, std::vector<std::string>{"error 53 (File not found): open "
                                            "/srv/bbs/node1/QUORVINE.CTL: No such file or "
                                            "directory"});
  EXPECT_EQ(rig.fp.console.written,
            "\r\n/SRV/BBS/NODE1/QUORVINE.CTL not found, correct format = QUORVINE "
            "[path]{name}.CTL\r\n");
}

TEST(ErrorReport, ANumberedErrorAddsTheDeviceAndReasonAndLeavesTheScreensAsTheyWere) {
  DoorRig rig;
  rig.openChannels();
  auto lines = trap(rig, err::DeviceUnavailable,
                    "open /dev/ttyS1: Permission denied; add the account to the dialout group");
  EXPECT_EQ(lines, std::vector<std::string>{"error 68 (Device unavailable): open /dev/ttyS1: "
                                            "Permission denied; add the account to the dialout "
                                            "group"});
  EXPECT_EQ(rig.console(), "ERROR  68  Returning to Tape Vault BBS ...\r\n");
  EXPECT_EQ(rig.modem(), "ERROR  68  Returning to Tape Vault BBS ...\r");
  EXPECT_EQ(rig.log(), "* 05 Mar 92  14:03:27 Unknown ERROR  68 , Returning to BBS...\r\n");
}

TEST(ErrorReport, WithoutADetailTheNumberAndItsTextStand) {
  DoorRig rig;
  EXPECT_EQ(trap(rig, err::BadFileNameOrNumber, ""),
            std::vector<std::string>{"error 52 (Bad file name or number)"});
}

TEST(ErrorReport, ControlBytesInTheDetailAreMadeVisible) {
  DoorRig rig;
  rig.flow.keys.push_back("x");  // the not-available reaction waits for a key
  EXPECT_EQ(trap(rig, err::FileNotFound, "open /srv/\x1b[2J\x9b.ZIP: No such file or directory"),
            std::vector<std::string>{
                "error 53 (File not found): open /srv/^[[2JM-^[.ZIP: No such file or directory"});
}

// The console refuses the trap's own line: that second failure is reported too, naming the
// first.
TEST(ErrorReport, AFailureInsideTheTrapIsReportedWithTheOneItInterrupted) {
  DoorRig rig;
  rig.openChannels();
  rig.fp.console.failWrites = true;
  auto lines = trap(rig, err::DeviceUnavailable, "open /dev/ttyS1: No such device");
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "error 68 (Device unavailable): open /dev/ttyS1: No such device",
                       "error 57 (Device I/O error) while handling error 68: fake console write"}));
}

}  // namespace
}  // namespace quorvine
