// The log's groups: written whole under one hold of the writers' lock, a refused block tried
// once more, and a group that cannot be written whole taken back out of the file and reported
// to the sysop with its text; the wait for a lock another door holds, and its bounds.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "channels/LogBlock.h"
#include "log/ActivityLog.h"
#include "tests/unit/config/DoorRig.h"

namespace quorvine {
namespace {

using namespace std::chrono_literals;
using testing::DoorRig;

const std::string kStamp = "05 Mar 92  14:03:27";
// The bytes of the group of a caller JANE at 2400: separator, empty line, caller, speed.
constexpr size_t kJaneGroupSize = 76 + 2 + 36 + 46;

class LogGroupTest : public ::testing::Test {
 protected:
  LogGroupTest() { rig.openChannels(); }

  // One caller's group, as start-up writes it, with a name long enough for two blocks.
  std::string writeCallerGroup(const std::string& name = std::string(400, 'N')) {
    logCallerStart(rig.door, name, "2400");
    return "-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=\r\n\r\n@#" +
           kStamp + "  Caller " + name + "\r\n# " + kStamp + "  calling at 2400 baud.\r\n";
  }
  std::string& file() { return rig.fp.files.files["quorvine.log"]; }
  const std::vector<std::string>& reports() { return rig.fp.diagnostics.lines; }

  DoorRig rig;
};

TEST_F(LogGroupTest, ABlockRefusedOnceIsWrittenAfterTheOthersInItsPlace) {
  file() = "older\r\n";
  auto group = writeCallerGroup();
  ASSERT_GT(group.size(), LogBlock::kBlockSize);
  rig.fp.files.refuseWrites = 1;  // the first block, once
  rig.close();
  EXPECT_EQ(file(), "older\r\n" + group);
  EXPECT_EQ(rig.fp.files.writes, 3) << "two blocks, then the refused one again";
  EXPECT_EQ(rig.fp.files.locks, 1);
  EXPECT_TRUE(reports().empty());
  EXPECT_EQ(rig.console(), "");
}

TEST_F(LogGroupTest, ABlockRefusedTwiceLeavesTheFileAsItWasAndIsReportedWithItsText) {
  file() = "older\r\n";
  auto group = writeCallerGroup("JANE CALLER");
  rig.fp.files.refuseWrites = 2;
  rig.close();
  EXPECT_EQ(file(), "older\r\n");
  EXPECT_EQ(rig.fp.files.lockDepth, 0);
  const std::vector<std::string> expected = {
      "log quorvine.log not written whole: fake write refused; " + std::to_string(group.size()) +
          " bytes of this call's entries lost:",
      "lost from quorvine.log: -=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-="
      "-=-=-=",
      "lost from quorvine.log: ",
      "lost from quorvine.log: @#" + kStamp + "  Caller JANE CALLER",
      "lost from quorvine.log: # " + kStamp + "  calling at 2400 baud.",
  };
  EXPECT_EQ(reports(), expected);
  EXPECT_EQ(rig.console(), std::string(LogBlock::kLostNotice) + "\r\n");
}

// Only part of a group fits: the part is taken back, so the next door's lines never go on from
// a line cut short, and an end-of-file mark that the group was written over is put back.
TEST_F(LogGroupTest, AGroupThatDoesNotFitIsTakenBackWhole) {
  const std::string before = "older\r\n\x1a";
  for (size_t room : {size_t(0), size_t(1), size_t(100), size_t(500)}) {
    SCOPED_TRACE(room);
    DoorRig node;
    node.openChannels();
    node.fp.files.files["quorvine.log"] = before;
    logCallerStart(node.door, std::string(400, 'N'), "2400");
    node.fp.files.diskSpace = room;
    node.close();
    EXPECT_EQ(node.fp.files.files["quorvine.log"], before);
    ASSERT_FALSE(node.fp.diagnostics.lines.empty());
    EXPECT_NE(node.fp.diagnostics.lines[0].find("fake disk full"), std::string::npos);
  }
}

TEST_F(LogGroupTest, NoConsoleNoNotice) {
  rig.fp.console.isPresent = false;
  writeCallerGroup();
  rig.fp.files.refuseWrites = 10;
  rig.close();
  EXPECT_FALSE(reports().empty());
  EXPECT_EQ(rig.fp.console.written, "");
}

TEST_F(LogGroupTest, AStalledConsoleDoesNotStopTheReport) {
  rig.fp.console.failWrites = true;
  writeCallerGroup();
  rig.fp.files.refuseWrites = 10;
  EXPECT_NO_THROW(rig.close());
  EXPECT_FALSE(reports().empty());
}

// ---- the lock another door holds ----

struct LockCase {
  const char* name;
  Instant freedAfter;    // the other door gives the lock back; 0: it never does
  Instant signalAfter;   // a termination signal comes; 0: none
  bool signalledBefore;  // the door was told to end before its close
  bool written;
  Instant waited;   // fake time from the close to the end of the wait
  const char* why;  // in the report, when not written
};

void PrintTo(const LockCase& c, std::ostream* out) {
  *out << c.name;
}

class LogLockWait : public ::testing::TestWithParam<LockCase> {};

TEST_P(LogLockWait, EndsWithTheLockOrAtItsBound) {
  const auto& c = GetParam();
  DoorRig rig;
  rig.channels.openLogFile("quorvine.log");  // the log alone: nothing else waits at the close
  logCallerStart(rig.door, "JANE", "2400");
  auto& files = rig.fp.files;
  files.lockHeldElsewhere = true;
  rig.fp.signals.requested = c.signalledBefore;
  if (c.freedAfter > 0s)
    rig.fp.waiter.after(c.freedAfter, [&] { files.lockHeldElsewhere = false; });
  if (c.signalAfter > 0s)
    rig.fp.waiter.after(c.signalAfter, [&] { rig.fp.signals.requested = true; });
  const Instant start = rig.fp.clock.monotonic;
  rig.close();
  EXPECT_EQ(rig.fp.clock.monotonic - start, c.waited);
  EXPECT_EQ(files.lockDepth, 0);
  const auto& log = files.files["quorvine.log"];
  if (c.written) {
    EXPECT_NE(log.find("Caller JANE"), std::string::npos);
    EXPECT_TRUE(rig.fp.diagnostics.lines.empty());
  } else {
    EXPECT_EQ(log, "");
    ASSERT_FALSE(rig.fp.diagnostics.lines.empty());
    EXPECT_EQ(rig.fp.diagnostics.lines[0],
              std::string("log quorvine.log not written whole: lock quorvine.log.lock: held by "
                          "another program ") +
                  c.why + "; " + std::to_string(kJaneGroupSize) +
                  " bytes of this call's entries lost:");
    EXPECT_NE(rig.fp.diagnostics.lines[3].find("Caller JANE"), std::string::npos);
  }
  EXPECT_GT(rig.fp.waiter.waits, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LogLockWait,
    ::testing::Values(
        LockCase{"FreedWithinTheBound", 3s, 0s, false, true, 3s, ""},
        LockCase{"HeldForTenSeconds", 0s, 0s, false, false, 10s, "for 10 s"},
        LockCase{"FreedTooLate", 11s, 0s, false, false, 10s, "for 10 s"},
        LockCase{"SignalDuringTheWait", 0s, 2s, false, false, 3s, "when the door was told to end"},
        LockCase{"SignalBeforeTheClose", 0s, 0s, true, false, 1s, "when the door was told to end"},
        // Another door's group takes a moment only: even a door told to end waits for that.
        LockCase{"SignalledButFreedAtOnce", 100ms, 0s, true, true, 100ms, ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvine
