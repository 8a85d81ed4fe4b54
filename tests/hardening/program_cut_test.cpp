// A restore or a transfer that runs long while the BBS ends the door (SIGTERM, SIGHUP) or the
// caller hangs up: the door ends the program's whole tree and itself within 5 s, leaves no
// partial copy and closes its log group with the entry that fits; so does the sysop's hot key
// during the restore. On the native pty as the
// door's controlling terminal (the kernel's SIGHUP comes first on a hang-up) and as a line
// that is not, with a stand-in tape that takes a minute and with dsz and lrzsz's sz sending to
// a caller who reads nothing.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tests/e2e/CallerPlay.h"
#include "tests/hardening/WatchedCall.h"

namespace hardening {
namespace {

// The bound: a door told to end is gone within 5 s.
constexpr Seconds kEndWithin{5};

enum class Cut { term, hup, hangUp, hotKey };

struct CutCase {
  const char* name;
  Cut cut;
  e2e::LineMode mode;
};

void PrintTo(const CutCase& c, std::ostream* out) {
  *out << c.name;
}

const CutCase kCuts[] = {
    {"Sigterm", Cut::term, e2e::LineMode::consoleAndModem},
    {"Sighup", Cut::hup, e2e::LineMode::consoleAndModem},
    {"HangUp", Cut::hangUp, e2e::LineMode::consoleAndModem},
    {"SigtermOnTheControllingTerminal", Cut::term, e2e::LineMode::stdioTerminal},
    {"SighupOnTheControllingTerminal", Cut::hup, e2e::LineMode::stdioTerminal},
    {"HangUpOfTheControllingTerminal", Cut::hangUp, e2e::LineMode::stdioTerminal},
    {"SysopsHotKey", Cut::hotKey, e2e::LineMode::consoleAndModem},
};

// A restore that takes a minute and, ignoring SIGTERM and SIGHUP, must be killed outright: its
// temporary copy beside the destination (named as tape names it) is left to the door.
constexpr const char* kSlowTape =
    "#!/bin/sh\n"
    "dest=\"$3\"\n"
    "echo $$ >> \"$PIDS\"\n"
    "trap '' TERM HUP\n"
    "printf 'partial' > \"$(dirname \"$dest\")/.$(basename \"$dest\").tape-$$-0badc0de\"\n"
    "sleep 60 &\n"
    "echo $! >> \"$PIDS\"\n"
    "wait $!\n";

class SlowProgram : public ::testing::TestWithParam<CutCase> {
 protected:
  void SetUp() override {
    node_.makeTape({{"TAPELIST.LST", "GAME.ZIP  A game\r\n"},
                    {"GAME.ZIP", e2e::sampleFileBytes(4'000'000, 3)}});
  }

  std::unique_ptr<DoorProcess> start(const std::string& tapeDir) {
    if (!tapeDir.empty()) node_.fields.tapeDir = tapeDir;
    node_.writeControl();
    DoorOptions options = watchedOptions(node_, /*fastClock=*/false);
    options.mode = GetParam().mode;
    options.env.push_back({"PIDS", node_.path("pids")});
    consoleBefore_ = freshConsoleSettings();
    return std::make_unique<DoorProcess>(options);
  }

  void cut(DoorProcess& door) {
    switch (GetParam().cut) {
      case Cut::term:
        door.signal(SIGTERM);
        return;
      case Cut::hup:
        door.signal(SIGHUP);
        return;
      case Cut::hangUp:
        hangUpCaller(door);
        return;
      case Cut::hotKey:
        door.send(Side::Console, "\x1b[21~");  // F10
        return;
    }
  }

  // What is left in downloadDir: nothing, whole or partial.
  std::vector<std::string> downloads() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(node_.path("downloads")))
      names.push_back(entry.path().filename().string());
    return names;
  }

  void expectEnded(DoorProcess& door, const Ending& ending) {
    RunChecks checks;
    checks.allowedEndings = {ending};
    for (const auto& problem : finishRun(node_, door, consoleBefore_, checks, kEndWithin))
      ADD_FAILURE() << problem;
    std::ifstream pids(node_.path("pids"));
    for (pid_t pid; pids >> pid;) {
      EXPECT_NE(::kill(pid, 0), 0) << "the stand-in's process " << pid << " outlived the door";
      ::kill(pid, SIGKILL);
    }
  }

  DemoNode node_;
  termios consoleBefore_{};
};

TEST_P(SlowProgram, ARestoreCutOffLeavesNoCopyAndNoProcess) {
  const std::string standIn = node_.path("slow/");
  std::filesystem::create_directory(standIn);
  {
    std::ofstream script(standIn + "tape");
    script << kSlowTape;
  }
  std::filesystem::permissions(standIn + "tape", std::filesystem::perms::owner_all);
  auto door = start(standIn);
  e2e::playToConfirmation(*door, "z", "GAME.ZIP");
  door->send(Side::Modem, "Y");
  door->waitFor(Side::Modem, "takes time!");
  // The stand-in has written its temporary copy and sleeps.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (downloads().empty() && std::chrono::steady_clock::now() < until) ::usleep(20'000);
  ASSERT_EQ(downloads().size(), 1u);
  cut(*door);
  expectEnded(*door, GetParam().cut == Cut::hangUp ? Ending{lostCarrierEntry()} : Ending{});
  EXPECT_TRUE(downloads().empty()) << downloads().front();
}

// lrzsz's Zmodem sender on a line whose caller has stopped reading: it would wait half a
// minute and more for an answer.
TEST_P(SlowProgram, AZmodemSenderCutOffIsAFailedDownload) {
  if (GetParam().cut == Cut::hotKey) GTEST_SKIP() << "the hot key waits for the next prompt";
  auto door = start("");
  e2e::playToTransferPrompt(*door, "z", "GAME.ZIP", Seconds(30));
  door->send(Side::Modem, "C");
  door->waitFor(Side::Modem, "C\r");
  door->waitFor(Side::Modem,
                "\x18"
                "B0",
                Seconds(30));
  cut(*door);
  Ending ending{downloadFailedEntry("GAME.ZIP", "z")};
  if (GetParam().cut == Cut::hangUp) ending.push_back(lostCarrierEntry());
  expectEnded(*door, ending);
}

INSTANTIATE_TEST_SUITE_P(Cuts, SlowProgram, ::testing::ValuesIn(kCuts),
                         [](const auto& info) { return std::string(info.param.name); });

// At a prompt too, a hang-up of the door's controlling terminal is the lost carrier, as it is on
// a line that is not the controlling terminal. The door leads the terminal's session, as a
// forkpty-style BBS starts it: the kernel's SIGHUP reaches it together with the line's end.
TEST(ControllingTerminalHangsUp, AtAPromptIsTheLostCarrier) {
  // The signal and the line's end race each other: a few calls.
  for (int run = 0; run < 3; ++run) {
    DemoNode node;
    node.writeControl();
    DoorOptions options = node.options();
    options.mode = e2e::LineMode::stdioTerminal;
    DoorProcess door(options);
    door.waitFor(Side::Modem, "Select: ");
    hangUpCaller(door);
    EXPECT_EQ(door.waitExit(kEndWithin), 0);
    const auto lines = node.logLines();
    ASSERT_EQ(lines.size(), 5u) << e2e::escapeBytes(node.log());
    EXPECT_NE(lines[4].find("  LOST CARRIER--- Returning to BBS..."), std::string::npos)
        << lines[4];
  }
}

}  // namespace
}  // namespace hardening
