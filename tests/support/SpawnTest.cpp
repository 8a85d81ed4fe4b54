// The spawn helper as the tests, the bench and the demo rely on it: what the child is given
// (environment, directory, descriptors, session) and what it is not (other descriptors, the
// removed variables), through posix_spawn and through fork and exec alike.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/Spawn.h"

namespace testsupport {
namespace {

// Runs `script` with /bin/sh and returns what it wrote on standard output.
std::string outputOf(const std::string& script, SpawnOptions options = {}) {
  int ends[2];
  EXPECT_EQ(pipe2(ends, O_CLOEXEC), 0);
  options.output = ends[1];
  const pid_t pid = spawn({"/bin/sh", "-c", script}, options);
  close(ends[1]);
  std::string out;
  char buffer[512];
  for (ssize_t got; (got = read(ends[0], buffer, sizeof buffer)) > 0;) out.append(buffer, got);
  close(ends[0]);
  EXPECT_EQ(exitCode(waitFor(pid)), 0);
  return out;
}

// Both ways of starting: posix_spawn, and fork and exec (a step before the exec forces it).
class BothWays : public ::testing::TestWithParam<bool> {
 protected:
  SpawnOptions options() const {
    SpawnOptions o;
    if (GetParam()) o.beforeExec = [] {};
    return o;
  }
};

TEST_P(BothWays, SetsAndRemovesVariables) {
  setenv("SPAWN_TEST_KEPT", "kept", 1);
  setenv("SPAWN_TEST_GONE", "gone", 1);
  setenv("SPAWN_FAMILY_ONE", "one", 1);
  SpawnOptions o = options();
  o.removed = {"SPAWN_TEST_GONE=", "SPAWN_FAMILY_"};
  o.environment = {{"SPAWN_TEST_SET", "set"}, {"SPAWN_TEST_KEPT", "over"}};
  EXPECT_EQ(outputOf("echo \"$SPAWN_TEST_KEPT ${SPAWN_TEST_GONE-none} ${SPAWN_FAMILY_ONE-none} "
                     "$SPAWN_TEST_SET\"",
                     o),
            "over none none set\n");
}

// With closeOthers, handing on takes the fork; without, posix_spawn sets the number too.
class HandOn : public ::testing::TestWithParam<bool> {};

TEST_P(HandOn, GivesADescriptorUnderItsNumber) {
  int handed[2];
  ASSERT_EQ(pipe2(handed, O_CLOEXEC), 0);
  SpawnOptions o;
  o.closeOthers = GetParam();
  o.handOn = {{7, handed[1]}};
  EXPECT_EQ(outputOf("echo handed >&7", o), "");
  close(handed[1]);
  char buffer[16] = {};
  EXPECT_EQ(read(handed[0], buffer, sizeof buffer), 7);
  EXPECT_STREQ(buffer, "handed\n");
  close(handed[0]);
}

INSTANTIATE_TEST_SUITE_P(Closing, HandOn, ::testing::Bool(), [](const auto& info) {
  return std::string(info.param ? "ClosesOthers" : "KeepsOthers");
});

TEST_P(BothWays, ClosesTheOtherDescriptorsUnlessAskedNotTo) {
  int other[2];
  ASSERT_EQ(pipe(other), 0);  // not close-on-exec: only closeOthers keeps it from the child
  const std::string probe =
      "[ -e /proc/self/fd/" + std::to_string(other[1]) + " ] && echo open || echo closed";
  SpawnOptions o = options();
  EXPECT_EQ(outputOf(probe, o), "closed\n");
  o.closeOthers = false;
  EXPECT_EQ(outputOf(probe, o), "open\n");
  close(other[0]);
  close(other[1]);
}

TEST_P(BothWays, RunsInItsDirectoryWithItsErrorFile) {
  char pattern[] = "/tmp/spawn-test-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  SpawnOptions o = options();
  o.workDir = dir;
  o.errorFile = dir + "/errors";
  EXPECT_EQ(outputOf("pwd; echo said >&2", o), dir + "\n");
  std::ifstream errors(dir + "/errors");
  std::stringstream said;
  said << errors.rdbuf();
  EXPECT_EQ(said.str(), "said\n");
  std::filesystem::remove_all(dir);
}

TEST_P(BothWays, LeadsASessionOrAGroupOfItsOwn) {
  SpawnOptions session = options();
  session.newSession = true;
  // Fields 5 and 6 of /proc/PID/stat: the process group and the session.
  EXPECT_EQ(outputOf("set -- $(cut -d' ' -f5,6 /proc/$$/stat); echo $(($1 == $$)) $(($2 == $$))",
                     session),
            "1 1\n");
  SpawnOptions group = options();
  group.ownGroup = true;
  EXPECT_EQ(
      outputOf("set -- $(cut -d' ' -f5,6 /proc/$$/stat); echo $(($1 == $$)) $(($2 == $$))", group),
      "1 0\n");
}

TEST_P(BothWays, AProgramThatCannotBeRunEndsWith127) {
  EXPECT_EQ(runToEnd({"/nonexistent/program"}, options()), 127);
  EXPECT_EQ(runToEnd({"no-such-program-on-the-path"}, options()), 127);
}

INSTANTIATE_TEST_SUITE_P(Ways, BothWays, ::testing::Bool(), [](const auto& info) {
  return std::string(info.param ? "ForkAndExec" : "PosixSpawn");
});

TEST(Spawn, TheStepBeforeTheExecRunsInTheChild) {
  SpawnOptions o;
  o.beforeExec = [] { setenv("SPAWN_TEST_STEP", "ran", 1); };
  EXPECT_EQ(outputOf("echo ${SPAWN_TEST_STEP-none}", o), "none\n")
      << "the environment is the one given, not the child's own";
  SpawnOptions exits;
  exits.beforeExec = [] { _exit(42); };
  EXPECT_EQ(runToEnd({"/bin/true"}, exits), 42);
}

TEST(Spawn, ASignalledEndIs128PlusTheSignal) {
  EXPECT_EQ(runToEnd({"/bin/sh", "-c", "kill -TERM $$"}), 128 + 15);
}

}  // namespace
}  // namespace testsupport
