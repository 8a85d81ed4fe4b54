// The activity log as a sysop's machine meets it: a full file system, a stamp in the last half
// second of a year, control bytes of the C1 set in a file name, a log planted as a link, a lock
// that another program holds, and many nodes with long caller names at once.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e/CallerPlay.h"
#include "tests/e2e/DemoNode.h"
#include "tests/e2e/Harness.h"
#include "tests/e2e/LogPatterns.h"

namespace e2e {
namespace {

const std::string kLostNotice =
    "Activity log not written whole: the lost lines went to the door's error output";

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A call that ends at the first question: the caller answers N.
void callAndQuit(DoorProcess& door) {
  door.waitFor(Side::Modem, "Select: ");
  door.send(Side::Modem, "N");
}

// The log directory on a tmpfs of one page, filled up: made in a mount namespace of the door's
// own, so nothing is left mounted whatever becomes of the run.
TEST(Log, OnAFullFileSystemTheGroupIsReportedWithItsText) {
  if (std::system("unshare -rm true >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "mount namespaces are not allowed here (unshare -rm fails), so no small "
                    "file system can be mounted for the door";
  DemoNode node;
  node.writeControl();
  DoorOptions options = node.options();
  options.stderrFile = node.path("stderr");
  // The sysop's error file, on a disk with room: the lost lines are kept there.
  const std::string errors = node.path("errors.txt");
  options.env.push_back({"QUORVINE_ERRORS", errors});
  options.env.push_back({"QV_LOGS", node.fields.logDir});
  options.wrapper = {"unshare",
                     "-rm",
                     "sh",
                     "-c",
                     "mount -t tmpfs -o size=4k tmpfs \"$QV_LOGS\" && "
                     "head -c 4096 /dev/zero > \"$QV_LOGS/filler\" 2>/dev/null; exec \"$@\"",
                     "sh"};
  DoorProcess door(options);
  callAndQuit(door);
  EXPECT_EQ(door.waitExit(), 0);

  const std::string report = readFile(options.stderrFile);
  const std::string log = node.fields.logDir + "quorvine.log";
  auto lines = linesOf(report);
  ASSERT_EQ(lines.size(), 5u) << report;
  EXPECT_TRUE(lines[0].starts_with("log " + log + " not written whole: pwrite " + log +
                                   ": No space left on device; "))
      << lines[0];
  EXPECT_EQ(lines[1], "lost from " + log + ": " + kSeparator);
  EXPECT_EQ(lines[2], "lost from " + log + ": ");
  EXPECT_TRUE(isLogEntry(lines[3].substr(lines[3].find(": ") + 2), "@#", "  Caller JOHN Q PUBLIC"))
      << lines[3];
  EXPECT_TRUE(isLogEntry(lines[4].substr(lines[4].find(": ") + 2), "# ", "  calling at 2400 baud."))
      << lines[4];
  EXPECT_TRUE(contains(door.transcript(Side::Console), "Select: N\r\n" + kLostNotice + "\r\n"))
      << escapeBytes(door.transcript(Side::Console));
  EXPECT_FALSE(contains(door.transcript(Side::Modem), "Activity log")) << "nothing to the caller";
  EXPECT_FALSE(fileExists(log)) << "the tmpfs went with the door's namespace";
  // The console's lines are the error file's, there with the node and the caller.
  const auto filed = errorFileLines(readFile(errors));
  ASSERT_EQ(filed.size(), lines.size()) << readFile(errors);
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(filed[i].text, lines[i]);
    EXPECT_EQ(filed[i].caller, "JOHN Q PUBLIC");
  }
}

// libfaketime starts the clock half a second before the new year and all but stops it, so the
// caller group's stamp is taken in the last half second of 2026.
TEST(Log, AStampInTheLastHalfSecondOfTheYearIsTheNewYearsFirst) {
  DemoNode node;
  node.writeControl();
  DoorOptions options = node.options();
  options.wrapper = {"faketime", "-f", "@2026-12-31 23:59:59.5 x0.001"};
  options.env.push_back({"TZ", "UTC"});
  options.env.push_back({"FAKETIME_DONT_FAKE_MONOTONIC", "1"});
  DoorProcess door(options);
  callAndQuit(door);
  EXPECT_EQ(door.waitExit(), 0);
  auto lines = node.logLines();
  ASSERT_EQ(lines.size(), 4u) << escapeBytes(node.log());
  EXPECT_EQ(lines[2], "@#01 Jan 27  00:00:00  Caller JOHN Q PUBLIC");
  EXPECT_EQ(lines[3], "# 01 Jan 27  00:00:00  calling at 2400 baud.");
}

// An 8-bit CSI in a typed name reaches the caller's line as typed, but the console and the log
// get a stand-in for it.
TEST(Log, AnEightBitCsiInAFileNameIsShownAsAStandIn) {
  DemoNode node;
  node.writeControl();
  DoorOptions options = node.options();
  options.stderrFile = node.path("stderr");
  DoorProcess door(options);
  playToConfirmation(door, "z",
                     "GAME\x9b"
                     "2J.ZIP");
  door.send(Side::Modem, "Y");
  door.waitFor(Side::Console, "is not available for download!");
  door.waitFor(Side::Console, "THE NIGHT OWL BBS ...\r\n");
  door.send(Side::Modem, "x");
  EXPECT_EQ(door.waitExit(), 0);

  const std::string console = door.transcript(Side::Console);
  EXPECT_TRUE(contains(console, "GAMEM-^[2J.ZIP is not available")) << escapeBytes(console);
  EXPECT_FALSE(contains(console, "\x9b")) << escapeBytes(console);
  EXPECT_TRUE(contains(door.transcript(Side::Modem),
                       "GAME\x9b"
                       "2J.ZIP"));
  auto lines = node.logLines();
  ASSERT_EQ(lines.size(), 5u) << escapeBytes(node.log());
  EXPECT_TRUE(isLogEntry(lines[4], "@ ", " Tried to download GAMEM-^[2J.ZIP!")) << lines[4];
}

TEST(Log, ALogPlantedAsALinkIsRefusedAndNotWrittenThrough) {
  DemoNode node;
  node.writeControl();
  const std::string target = node.path("passwd-copy");
  { std::ofstream(target) << "root:x:0:0\n"; }
  ASSERT_EQ(symlink(target.c_str(), (node.fields.logDir + "quorvine.log").c_str()), 0);
  DoorOptions options = node.options();
  options.stderrFile = node.path("stderr");
  DoorProcess door(options);
  EXPECT_EQ(door.waitExit(), 0);

  EXPECT_EQ(readFile(target), "root:x:0:0\n");
  EXPECT_TRUE(
      contains(door.transcript(Side::Console),
               "Path not found to QUORVINE.CTL, correct format = QUORVINE [path]{name}.CTL"));
  EXPECT_EQ(door.transcript(Side::Modem), "");
  EXPECT_EQ(readFile(options.stderrFile), "error 75 (Path/File access error): open " +
                                              node.fields.logDir +
                                              "quorvine.log: a symbolic link (refused)\n");
}

// Another program holds the log's lock (an account that means harm, or a node that hangs).
class HeldLock {
 public:
  explicit HeldLock(const std::string& path) : fd_(open(path.c_str(), O_RDWR | O_CREAT, 0600)) {
    if (fd_ < 0 || flock(fd_, LOCK_EX | LOCK_NB) != 0)
      throw std::runtime_error("cannot lock " + path);
  }
  ~HeldLock() { close(fd_); }

 private:
  int fd_;
};

TEST(Log, ALockHeldByAnotherProgramIsWaitedForTenSecondsThenReported) {
  DemoNode node;
  node.writeControl();
  HeldLock held(node.fields.logDir + "quorvine.log.lock");
  DoorOptions options = node.options();
  options.stderrFile = node.path("stderr");
  options.wrapper = {"faketime", "-f", "+0 x100"};  // the ten seconds pass in a tenth
  DoorProcess door(options);
  callAndQuit(door);
  EXPECT_EQ(door.waitExit(Seconds(30)), 0);

  const std::string report = readFile(options.stderrFile);
  EXPECT_TRUE(contains(report, "not written whole: lock " + node.fields.logDir +
                                   "quorvine.log.lock: held by another program for 10 s; "))
      << report;
  EXPECT_TRUE(contains(report, "  Caller JOHN Q PUBLIC")) << report;
  EXPECT_EQ(readFile(node.fields.logDir + "quorvine.log"), "");
  // The error file beside the log has the lost lines too, and the console was told.
  const std::string errors = readFile(node.fields.logDir + "quorvine.err");
  EXPECT_EQ(errorFileTexts(errors), report);
  EXPECT_TRUE(contains(door.transcript(Side::Console), std::string(kLostNotice)))
      << escapeBytes(door.transcript(Side::Console));
}

TEST(Log, ATerminationSignalEndsTheWaitForTheLock) {
  DemoNode node;
  node.writeControl();
  HeldLock held(node.fields.logDir + "quorvine.log.lock");
  DoorOptions options = node.options();
  options.stderrFile = node.path("stderr");
  DoorProcess door(options);
  callAndQuit(door);
  door.signal(SIGTERM);
  EXPECT_EQ(door.waitExit(Seconds(30)), 0);

  const std::string report = readFile(options.stderrFile);
  EXPECT_TRUE(contains(report, "held by another program when the door was told to end; "))
      << report;
  EXPECT_TRUE(contains(report, "  Caller JOHN Q PUBLIC")) << report;
}

// Forty nodes at once, each caller with a 400-byte name, so that every group takes two of the
// log's 512-byte blocks: each group must stand whole in the shared log.
TEST(Log, FortyNodesWithLongCallerNamesKeepEveryGroupWhole) {
  constexpr int kNodes = 40;
  DemoNode shared;
  std::vector<std::unique_ptr<DemoNode>> nodes;
  std::vector<std::unique_ptr<DoorProcess>> doors;
  auto nameOf = [](int n) {
    std::string name = "NODE " + std::to_string(100 + n) + " ";
    name += std::string(400 - name.size(), static_cast<char>('A' + n % 26));
    return name;
  };
  for (int n = 0; n < kNodes; ++n) {
    nodes.push_back(std::make_unique<DemoNode>());
    nodes.back()->fields.logDir = shared.fields.logDir;
    nodes.back()->writeWildcatCaller(nameOf(n), "2400", false);
    nodes.back()->writeControl();
  }
  for (auto& node : nodes) doors.push_back(std::make_unique<DoorProcess>(node->options()));
  for (auto& door : doors) door->waitFor(Side::Modem, "Select: ", Seconds(60));
  for (auto& door : doors) door->send(Side::Modem, "N");
  for (auto& door : doors) EXPECT_EQ(door->waitExit(Seconds(60)), 0);

  auto lines = shared.logLines();
  ASSERT_EQ(lines.size(), 4u * kNodes) << escapeBytes(shared.log());
  std::set<int> seen;
  for (size_t at = 0; at < lines.size(); at += 4) {
    const std::string where = "group at line " + std::to_string(at + 1);
    EXPECT_EQ(lines[at], kSeparator) << where;
    EXPECT_EQ(lines[at + 1], "") << where;
    EXPECT_TRUE(isLogEntry(lines[at + 3], "# ", "  calling at 2400 baud.")) << where;
    bool matched = false;
    for (int n = 0; n < kNodes && !matched; ++n) {
      if (!isLogEntry(lines[at + 2], "@#", "  Caller " + nameOf(n))) continue;
      matched = seen.insert(n).second;
    }
    EXPECT_TRUE(matched) << where << ": " << lines[at + 2];
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(kNodes));
}

// A BBS that starts the door on its own pseudo-terminal (the stdio line) with no control file
// where it says: nobody sees a console, so the sysop's one line goes to the error file, and the
// caller gets nothing at all.
TEST(SysopReport, AMissingControlFileInStdioModeIsOneLineInTheErrorFile) {
  DemoNode node;  // no control file written
  DoorOptions options = node.options();
  options.mode = LineMode::stdioTerminal;
  options.args = {node.path("quorvine.ctl")};
  const std::string errors = node.path("errors.txt");
  options.env.push_back({"QUORVINE_ERRORS", errors});
  DoorProcess door(options);
  EXPECT_EQ(door.waitExit(), 0);

  EXPECT_EQ(door.transcript(Side::Modem), "");
  // The path as the door looked for it on the host: the directories found as they are, the
  // missing name as the command tail gave it, in capitals.
  const auto lines = errorFileLines(readFile(errors));
  ASSERT_EQ(lines.size(), 1u) << readFile(errors);
  EXPECT_EQ(lines[0].text, "error 53 (File not found): open " + node.dir() +
                               "/QUORVINE.CTL: No such file or directory (errno 2)");
  // The node is the control file the door looked for; no caller has been read yet.
  EXPECT_EQ(lines[0].node, node.dir() + "/QUORVINE.CTL");
  EXPECT_EQ(lines[0].caller, "-");
}

}  // namespace
}  // namespace e2e
