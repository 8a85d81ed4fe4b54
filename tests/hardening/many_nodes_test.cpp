// Thirty-two nodes at once, as on a busy multi-line BBS: each has its own pair of
// pseudo-terminals, control file and caller file, all share one activity log and one tape
// archive, and each caller downloads a member by Zmodem with lrzsz's rz. Every call must
// complete with the right bytes, and the shared log must hold each call's whole group, unsplit
// and not mixed with another node's lines.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <iostream>
#include <map>
#include <mutex>
#include <thread>

#include "tests/e2e/CallerPlay.h"
#include "tests/e2e/LogPatterns.h"
#include "tests/hardening/WatchedCall.h"

namespace hardening {
namespace {

constexpr int kNodes = 32;

std::string twoDigits(int n) {
  char text[8];
  std::snprintf(text, sizeof text, "%02d", n);
  return text;
}
std::string callerName(int node) {
  return "CALLER " + twoDigits(node);
}
std::string memberName(int node) {
  return "NODE" + twoDigits(node) + ".ZIP";
}

struct Shared {
  std::string logDir;
  std::string tape;
  std::map<std::string, std::string> members;
  std::mutex mutex;
  std::vector<std::string> problems;

  void report(int node, const std::string& problem) {
    std::lock_guard<std::mutex> lock(mutex);
    problems.push_back("node " + twoDigits(node) + ": " + problem);
  }
};

void playOneNode(int number, Shared& shared) {
  try {
    DemoNode node;
    node.fields.logDir = shared.logDir;
    node.writeWildcatCaller(callerName(number), "2400", false);
    node.writeControl();
    const std::string callerDir = node.path("caller");
    mkdir(callerDir.c_str(), 0755);
    DoorOptions options = watchedOptions(node, false);
    options.env.push_back({"TAPE", shared.tape});
    const termios consoleBefore = freshConsoleSettings();
    DoorProcess door(options);

    const std::string member = memberName(number);
    e2e::playToTransferPrompt(door, "z", member, Seconds(120));
    door.send(Side::Modem, "C");
    door.waitFor(Side::Modem, "C\r");
    e2e::Receiver receiver({"rz"}, callerDir, node.path("receiver.log"));
    door.relayModem(receiver);
    RunChecks checks;
    checks.callerName = callerName(number);
    checks.ownLog = false;
    for (const auto& problem : finishRun(node, door, consoleBefore, checks, Seconds(180)))
      shared.report(number, problem);
    if (receiver.waitExit(Seconds(30)) != 0)
      shared.report(number, "rz failed: " + e2e::readFile(node.path("receiver.log")));
    if (e2e::readFile(callerDir + "/" + member) != shared.members.at(member))
      shared.report(number, "the received " + member + " differs from the member on tape");
  } catch (const std::exception& failure) {
    shared.report(number, failure.what());
  }
}

TEST(ManyNodes, ThirtyTwoZmodemCallsShareOneLogAndOneTape) {
  DemoNode archive;  // holds the shared log and the shared tape
  Shared shared;
  shared.logDir = archive.fields.logDir;
  for (int n = 1; n <= kNodes; ++n)
    shared.members[memberName(n)] = e2e::sampleFileBytes(20000 + 1500 * n, 100 + n);
  shared.tape = archive.makeTape(shared.members);

  std::vector<std::thread> nodes;
  for (int n = 1; n <= kNodes; ++n) nodes.emplace_back(playOneNode, n, std::ref(shared));
  for (auto& node : nodes) node.join();
  for (const auto& problem : shared.problems) ADD_FAILURE() << problem;

  // The door writes a call's group in one locked block, so each group stands whole.
  const std::string log = archive.log();
  auto lines = crlfLines(log);
  ASSERT_TRUE(log.ends_with("\r\n")) << "the shared log's last line is cut";
  ASSERT_EQ(lines.size(), 5u * kNodes) << e2e::escapeBytes(log);
  std::map<std::string, int> groupsOf;
  for (size_t at = 0; at + 4 < lines.size(); at += 5) {
    const std::string where = "group at line " + std::to_string(at + 1);
    EXPECT_EQ(lines[at], e2e::kSeparator) << where;
    EXPECT_EQ(lines[at + 1], "") << where;
    EXPECT_TRUE(e2e::isLogEntry(lines[at + 3], "# ", "  calling at 2400 baud.")) << where;
    bool matched = false;
    for (int n = 1; n <= kNodes && !matched; ++n) {
      if (!e2e::isLogEntry(lines[at + 2], "@#", "  Caller " + callerName(n))) continue;
      matched = true;
      ++groupsOf[callerName(n)];
      EXPECT_TRUE(
          e2e::isLogEntry(lines[at + 4], "! ", "  Downloaded " + memberName(n) + " via z-modem."))
          << where << ": " << lines[at + 4];
    }
    EXPECT_TRUE(matched) << where << ": " << lines[at + 2];
  }
  EXPECT_EQ(groupsOf.size(), static_cast<size_t>(kNodes));
  for (const auto& [caller, count] : groupsOf) EXPECT_EQ(count, 1) << caller;

  const int completed = kNodes - static_cast<int>(shared.problems.size());
  std::cout << "[ figures  ] nodes at once: " << kNodes
            << ", calls without a problem: " << completed << "\n";
  RecordProperty("nodesAtOnce", kNodes);
}

}  // namespace
}  // namespace hardening
