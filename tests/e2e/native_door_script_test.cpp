// The start script the guide gives for a native door (examples/native-door.sh), run exactly as
// it ships: the BBS writes its drop file with LF line ends in a directory of its own and starts
// the script on the caller's pseudo-terminal; the caller gets the file, nothing else reaches
// the line, and the terminal comes back as it was.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "tests/e2e/CallerPlay.h"
#include "tests/e2e/DemoNode.h"
#include "tests/e2e/Downloads.h"
#include "tests/e2e/Harness.h"
#include "tests/e2e/LogPatterns.h"
#include "tests/e2e/StartScript.h"

namespace e2e {
namespace {

const std::string kGame = sampleFileBytes(30000, 5);

// Where the BBS writes its drop file: a directory of its own, or the node's directory itself
// (then the script must not copy the file onto itself).
class NativeDoorScript : public ::testing::TestWithParam<bool> {};

TEST_P(NativeDoorScript, RunsAsShippedWithTheBbssOwnDropFile) {
  const bool dropFileInNode = GetParam();
  DemoNode node;
  node.makeTape({{"GAME.ZIP", kGame}});
  node.fields.bbsType = "RBBS";
  node.fields.callerDataPath = node.path("DORINFO1.DEF");
  node.writeControl("QUORVINE.CTL");

  // DORINFO1.DEF as a Linux BBS writes it for a native door: LF line ends, a bare speed.
  const std::string bbsTemp = dropFileInNode ? node.dir() : node.path("bbs-temp");
  mkdir(bbsTemp.c_str(), 0755);
  std::ofstream(bbsTemp + "/DORINFO1.DEF", std::ios::binary)
      << "THE NIGHT OWL BBS\nSYSOP\nOP\nCOM0\n57600\n0\nJOHN Q\nPUBLIC\nBBS\n1\n60\n";
  const std::string callerDir = node.path("caller");
  mkdir(callerDir.c_str(), 0755);

  StartScript bbs(node.dir());
  DoorOptions options = node.options();
  options.mode = LineMode::stdioTerminal;
  options.wrapper = bbs.wrapper();
  options.program = std::string(QUORVINE_SOURCE_DIR) + "/examples/native-door.sh";
  options.args = {node.dir(), bbsTemp + "/DORINFO1.DEF"};
  options.env.push_back({"PATH", std::string(QUORVINE_BIN_DIR) + ":" + getenv("PATH")});
  options.workDir = "/";
  DoorProcess door(options);

  const auto call = download(door, "z", {"rz"}, "GAME.ZIP", callerDir, node.path("receiver.log"));
  ASSERT_EQ(call.door, 0);
  EXPECT_EQ(call.receiver, 0) << readFile(node.path("receiver.log"));

  ASSERT_EQ(filesIn(callerDir).size(), 1u);
  EXPECT_TRUE(readFile(callerDir + "/GAME.ZIP") == kGame) << "the received file differs";
  auto lines = node.logLines();
  ASSERT_EQ(lines.size(), 5u) << escapeBytes(node.log());
  EXPECT_TRUE(isLogEntry(lines[2], "@#", "  Caller JOHN Q PUBLIC")) << lines[2];
  EXPECT_TRUE(isLogEntry(lines[3], "# ", "  calling at 57600 baud.")) << lines[3];
  EXPECT_TRUE(isLogEntry(lines[4], "! ", "  Downloaded GAME.ZIP via z-modem.")) << lines[4];
  EXPECT_EQ(bbs.after(), bbs.before())
      << "before: " << describe(bbs.before()) << "\nafter: " << describe(bbs.after());
  // What tape and the senders had to say went to the error file beside the log, not to the
  // caller: the caller's transcript above ends with the door's own last line.
  const std::string& line = door.transcript(Side::Modem);
  EXPECT_TRUE(line.ends_with("THE NIGHT OWL BBS ...\r"))
      << escapeBytes(line.substr(line.size() - 80));
}

INSTANTIATE_TEST_SUITE_P(DropFiles, NativeDoorScript, ::testing::Bool(), [](const auto& info) {
  return std::string(info.param ? "InTheNodeDirectory" : "InTheBbssDirectory");
});

}  // namespace
}  // namespace e2e
