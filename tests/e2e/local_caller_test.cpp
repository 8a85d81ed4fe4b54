// A local logon: the caller file gives a speed of 0 (WWIV's DOOR.SYS, DORINFO's "0 BAUD") or 1.
// That is no line rate to pace by, so the whole call of a 1-byte file (the restore, the
// transfer and the end) waits on nothing it could give: three pauses of two character times
// at that "speed" would be 20 s each.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/e2e/CallerPlay.h"
#include "tests/e2e/DemoNode.h"
#include "tests/e2e/Downloads.h"
#include "tests/e2e/Harness.h"
#include "tests/e2e/LogPatterns.h"

namespace e2e {
namespace {

class LocalCaller : public ::testing::TestWithParam<const char*> {};

TEST_P(LocalCaller, AWholeCallWaitsOnNoSpeed) {
  DemoNode node;
  node.writeWildcatCaller("JOHN Q PUBLIC", GetParam(), false);
  node.makeTape({{"TAPELIST.LST", "GAME.ZIP\r\n"}, {"GAME.ZIP", "x"}});
  node.writeControl();
  const std::string callerDir = node.path("caller");
  mkdir(callerDir.c_str(), 0755);
  DoorProcess door(node.options());
  // Well under the 20 s one paced pause would take.
  const auto call = download(door, "z", {"rz"}, "GAME.ZIP", callerDir, node.path("receiver.log"),
                             Seconds(15), Seconds(15));
  EXPECT_EQ(call.door, 0);
  EXPECT_EQ(call.receiver, 0) << readFile(node.path("receiver.log"));
  auto lines = node.logLines();
  ASSERT_EQ(lines.size(), 5u) << escapeBytes(node.log());
  EXPECT_TRUE(isLogEntry(lines[3], "# ", std::string("  calling at ") + GetParam() + " baud."));
  EXPECT_TRUE(isLogEntry(lines[4], "! ", "  Downloaded GAME.ZIP via z-modem.")) << lines[4];
}

INSTANTIATE_TEST_SUITE_P(Speeds, LocalCaller, ::testing::Values("0", "1"),
                         [](const auto& info) { return std::string("Speed") + info.param; });

}  // namespace
}  // namespace e2e
