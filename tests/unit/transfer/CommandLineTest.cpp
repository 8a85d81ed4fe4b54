// Running a command line: the length limit and the hand-over of the port and the console.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "TransferRig.h"
#include "transfer/Restore.h"

namespace quorvine {
namespace {

using testing::TransferRig;

// The line run as the protocol driver's (the port and the console handed over) or the
// restore's.
int runLine(Door& door, std::string_view line,
            ProgramWatch::Kind kind = ProgramWatch::Kind::transfer) {
  ProgramWatch watch(door, kind);
  return runCommandLine(door, line, watch);
}

TEST(RunCommandLine, RunsALineOf124Characters) {
  TransferRig rig;
  std::string line(124, 'x');
  runLine(rig.door, line);
  EXPECT_EQ(rig.fp.processes.commands, (std::vector<std::string>{line}));
}

TEST(RunCommandLine, RefusesALineOf125CharactersBeforeTouchingAnything) {
  TransferRig rig;
  int checksBefore = rig.flow.eventChecks;
  try {
    runLine(rig.door, std::string(125, 'x'));
    FAIL() << "no error";
  } catch (const DoorError& e) {
    EXPECT_EQ(e.number(), err::IllegalFunctionCall);
  }
  EXPECT_TRUE(rig.fp.processes.commands.empty());
  EXPECT_EQ(rig.flow.eventChecks, checksBefore);
  EXPECT_EQ(rig.fp.console.suspensions, 0);
  EXPECT_EQ(rig.fp.serial.com[0]->handOvers, 0) << "the port was not handed over";
}

// What the external program found while it ran.
struct DuringRun {
  // The fields start false so that a hook that did not run fails the expectations below.
  bool portHandedOver = false;
  bool dtr = false;
  bool consoleSuspended = false;
};

class RunCommandLineHandOver : public ::testing::TestWithParam<int> {};

// The interpreter may start and return, or fail to start (7, 5): the port and the console are
// taken back either way.
TEST_P(RunCommandLineHandOver, HandsPortAndConsoleOverAndTakesThemBack) {
  TransferRig rig;
  DuringRun during;
  int failure = GetParam();
  rig.fp.processes.onRun = [&](std::string_view) {
    during = {rig.fp.serial.com[0]->handedOver, rig.fp.serial.com[0]->dtr,
              rig.fp.console.suspended};
    if (failure) raiseError(failure, "interpreter");
  };
  int raised = 0;
  try {
    runLine(rig.door, "dsz 2 D handshake both sz -r GAME.ZIP");
  } catch (const DoorError& e) {
    raised = e.number();
  }
  EXPECT_EQ(raised, failure);
  EXPECT_TRUE(during.portHandedOver) << "the program must find the port free";
  EXPECT_TRUE(during.dtr) << "DTR stays on so the caller is kept";
  EXPECT_TRUE(during.consoleSuspended);
  EXPECT_FALSE(rig.fp.console.suspended);
  EXPECT_EQ(rig.fp.console.suspensions, 1);
  EXPECT_FALSE(rig.fp.serial.com[0]->handedOver) << "the port is taken back";
  EXPECT_TRUE(rig.channels.isOpen(ModemChannel));
}

// The tape software uses neither: the door keeps both, to show the status line and read the hot
// key while it runs, and holds its events until the program is over.
TEST(RunCommandLine, TheRestoreKeepsThePortAndTheConsole) {
  TransferRig rig;
  DuringRun during;
  bool eventsHeld = false;
  rig.fp.processes.onRun = [&](std::string_view) {
    during = {rig.fp.serial.com[0]->handedOver, rig.fp.serial.com[0]->dtr,
              rig.fp.console.suspended};
    eventsHeld = rig.door.eventsHeld;
  };
  runLine(rig.door, "tape restore \\GAME.ZIP GAME.ZIP /v=1 >nul", ProgramWatch::Kind::restore);
  EXPECT_FALSE(during.portHandedOver);
  EXPECT_FALSE(during.consoleSuspended);
  EXPECT_EQ(rig.fp.serial.com[0]->handOvers, 0);
  EXPECT_TRUE(eventsHeld);
  EXPECT_FALSE(rig.door.eventsHeld);
  EXPECT_EQ(rig.fp.processes.watched, std::vector<bool>{true}) << "a run its watch can end";
}

INSTANTIATE_TEST_SUITE_P(Outcomes, RunCommandLineHandOver,
                         ::testing::Values(0, err::OutOfMemory, err::IllegalFunctionCall));

TEST(RunCommandLine, WorksWithoutASerialPort) {
  testing::DoorRig rig;
  rig.channels.openLocalScreen();
  runLine(rig.door, "true");
  EXPECT_EQ(rig.fp.processes.commands.size(), 1u);
  EXPECT_EQ(rig.fp.serial.com[0]->opens + rig.fp.serial.com[1]->opens, 0);
  EXPECT_FALSE(rig.fp.console.suspended);
}

TEST(RunCommandLine, IsAStepBoundary) {
  TransferRig rig;
  int checksBefore = rig.flow.eventChecks;
  runLine(rig.door, "true");
  EXPECT_GT(rig.flow.eventChecks, checksBefore);
}

TEST(RunCommandLine, ReturnsTheInterpretersExitStatus) {
  TransferRig rig;
  rig.fp.processes.exitStatusOf = [](std::string_view line) { return line == "false" ? 1 : 0; };
  EXPECT_EQ(runLine(rig.door, "false"), 1);
  EXPECT_EQ(runLine(rig.door, "true"), 0);
}

// The protocol driver times the transfer by the caller's own speed, which a locked port speed
// must not hide.
TEST(RunCommandLine, TellsTheProgramsTheCallersSpeed) {
  struct {
    const char* callerSpeed;
    const char* connectSpeed;
    std::optional<std::string> passed;
  } cases[] = {{"2400", "19200", "2400"}, {"", "9600", "9600"}, {"", "", std::nullopt}};
  for (const auto& c : cases) {
    TransferRig rig;
    rig.door.state.callerSpeed = c.callerSpeed;
    rig.door.state.connectSpeed = c.connectSpeed;
    runLine(rig.door, "dsz");
    EXPECT_EQ(rig.fp.processes.lastVariable("QUORVINE_CALLER_SPEED"), c.passed) << c.connectSpeed;
  }
}

struct WordCase {
  std::string path;
  std::string word;
};

// Anything outside the plain characters puts the whole word in single quotes. A single quote
// inside closes the quoting, adds an escaped quote and opens it again. An empty path becomes a
// pair of quotes, since it would otherwise vanish from the command line.
TEST(ShellWord, QuotesOnlyWhatTheShellWouldRead) {
  const WordCase cases[] = {
      {"/srv/bbs/dl/GAME-1.0_x+y@z:w.ZIP", "/srv/bbs/dl/GAME-1.0_x+y@z:w.ZIP"},
      {"/srv/down loads/GAME.ZIP", "'/srv/down loads/GAME.ZIP'"},
      {"/srv/it's/GAME.ZIP", "'/srv/it'\\''s/GAME.ZIP'"},
      {"D:\\DL\\GAME.ZIP", "'D:\\DL\\GAME.ZIP'"},
      {"/srv/$HOME/`id`;x|y&z*?~", "'/srv/$HOME/`id`;x|y&z*?~'"},
      {"", "''"},
  };
  for (const auto& c : cases) EXPECT_EQ(shellWord(c.path), c.word) << c.path;
}

}  // namespace
}  // namespace quorvine
