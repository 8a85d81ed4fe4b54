// The caller hangs up, or the BBS ends the door with SIGHUP or SIGTERM, at each of the door's
// waits and while it writes, restores and transfers. Whatever the moment, the door must end with
// status 0, give the console back as it found it, leave nothing running and close its log group
// with the entry that fits.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <ostream>

#include "tests/e2e/CallerPlay.h"
#include "tests/hardening/WatchedCall.h"

namespace hardening {
namespace {

const std::string kGame = e2e::sampleFileBytes(200000, 11);
// Far more than any of these runs needs, sanitized or not; a door still running then hangs.
constexpr Seconds kEndWithin{20};

enum class Reach {
  banner,
  continueQuestion,
  enterPrompt,
  protocolMenu,
  nameEmpty,
  namePartway,
  nameAfterRefusal,
  nameAfterNo,
  confirmation,
  restore,
  transferPrompt,
  transfer,
  notAvailableKey,
};

struct WaitPoint {
  const char* name;
  Reach reach;
  std::vector<Ending> afterHangUp;
  std::vector<Ending> afterSignal;
};

void PrintTo(const WaitPoint& point, std::ostream* out) {
  *out << point.name;
}

// A caller who hangs up at a prompt is only noticed by the keyboard timeout, whose message then
// cannot reach the caller: the lost carrier closes the group. Every later write to the caller
// ends the same way. A signal ends the run without an entry of its own.
const Ending kLostCarrier = {lostCarrierEntry()};
const Ending kNothing = {};

const WaitPoint kWaitPoints[] = {
    {"WhileTheBannerIsSent", Reach::banner, {kLostCarrier}, {kNothing}},
    {"ContinueQuestion", Reach::continueQuestion, {kLostCarrier}, {kNothing}},
    {"EnterPrompt", Reach::enterPrompt, {kLostCarrier}, {kNothing}},
    {"ProtocolMenu", Reach::protocolMenu, {kLostCarrier}, {kNothing}},
    {"FileNameEmpty", Reach::nameEmpty, {kLostCarrier}, {kNothing}},
    {"FileNamePartway", Reach::namePartway, {kLostCarrier}, {kNothing}},
    {"FileNameAfterRefusal", Reach::nameAfterRefusal, {kLostCarrier}, {kNothing}},
    {"FileNameAfterNoAtConfirmation", Reach::nameAfterNo, {kLostCarrier}, {kNothing}},
    {"Confirmation", Reach::confirmation, {kLostCarrier}, {kNothing}},
    {"DuringTheRestore", Reach::restore, {kLostCarrier}, {kNothing}},
    {"TransferPrompt", Reach::transferPrompt, {kLostCarrier}, {kNothing}},
    // A transfer cut off by the hang-up is a failed download; one a signal left to run may
    // have ended either way.
    {"DuringTheTransfer",
     Reach::transfer,
     {{downloadFailedEntry("GAME.ZIP", "z"), lostCarrierEntry()}},
     {kNothing, {downloadedEntry("GAME.ZIP", "z")}, {downloadFailedEntry("GAME.ZIP", "z")}}},
    // The not-available entry is written before the reaction waits for its key.
    {"NotAvailableKeyWait",
     Reach::notAvailableKey,
     {{notAvailableEntry("OTHER.ZIP")}},
     {{notAvailableEntry("OTHER.ZIP")}}},
};

// One call driven to a wait point. The command interpreter records each command line and,
// when the node has a "hold" FIFO, keeps the tape restore waiting until the test lets it go.
class Call {
 public:
  explicit Call(bool fastClock) {
    node_.makeTape({{"TAPELIST.LST", "GAME.ZIP  A game\r\n"}, {"GAME.ZIP", kGame}});
    node_.writeControl();
    writeHoldingComspec();
    DoorOptions options = watchedOptions(node_, fastClock);
    options.env.push_back({"COMSPEC", node_.path("comspec.sh")});
    consoleBefore_ = freshConsoleSettings();
    door_ = std::make_unique<DoorProcess>(options);
  }
  ~Call() { release(); }

  DoorProcess& door() { return *door_; }
  DemoNode& node() { return node_; }
  const termios& consoleBefore() const { return consoleBefore_; }

  void reach(Reach where) {
    DoorProcess& door = *door_;
    switch (where) {
      case Reach::banner:
        door.waitFor(Side::Modem, "\r");
        return;
      case Reach::continueQuestion:
        door.waitFor(Side::Modem, "Select: ");
        return;
      case Reach::enterPrompt:
        reach(Reach::continueQuestion);
        door.send(Side::Modem, "Y");
        door.waitFor(Side::Modem, "> to continue...");
        return;
      case Reach::protocolMenu:
        reach(Reach::enterPrompt);
        door.send(Side::Modem, "\r");
        door.waitFor(Side::Modem, "Select: ");
        return;
      case Reach::nameEmpty:
        reach(Reach::protocolMenu);
        door.send(Side::Modem, "z");
        door.waitFor(Side::Modem, "download? ");
        return;
      case Reach::namePartway:
        reach(Reach::nameEmpty);
        for (char c : std::string("GAM")) {
          door.send(Side::Modem, std::string(1, c));
          door.waitFor(Side::Modem, std::string(1, c));
        }
        return;
      case Reach::nameAfterRefusal:
        reach(Reach::namePartway);
        door.send(Side::Modem, "*");
        door.waitFor(Side::Modem, " in it.\r");
        door.waitFor(Side::Modem, "download? ");
        return;
      case Reach::nameAfterNo:
        e2e::playToConfirmation(door, "z", "GAME.ZIP");
        door.send(Side::Modem, "N");
        door.waitFor(Side::Modem, "download? ");
        return;
      case Reach::confirmation:
        e2e::playToConfirmation(door, "z", "GAME.ZIP");
        return;
      case Reach::restore:
        holdRestores();
        e2e::playToConfirmation(door, "z", "GAME.ZIP");
        door.send(Side::Modem, "Y");
        door.waitFor(Side::Modem, "takes time!");
        awaitHeldRestore();
        return;
      case Reach::transferPrompt:
        e2e::playToTransferPrompt(door, "z", "GAME.ZIP", Seconds(30));
        return;
      case Reach::transfer:
        reach(Reach::transferPrompt);
        door.send(Side::Modem, "C");
        door.waitFor(Side::Modem, "C\r");
        if (withReceiver_) {
          mkdir(node_.path("caller").c_str(), 0755);
          receiver_ = std::make_unique<e2e::Receiver>(
              std::vector<std::string>{"rz"}, node_.path("caller"), node_.path("receiver.log"));
          door.relayModem(*receiver_);
        }
        // The Zmodem sender's first header: the transfer is under way.
        door.waitFor(Side::Modem,
                     "\x18"
                     "B0",
                     Seconds(30));
        return;
      case Reach::notAvailableKey:
        e2e::playToConfirmation(door, "z", "OTHER.ZIP");
        door.send(Side::Modem, "Y");
        door.waitFor(Side::Modem, "THE NIGHT OWL BBS ...\r", Seconds(30));
        return;
    }
  }

  // The transfer is relayed to lrzsz's receiver, so that it can finish after a signal.
  void relayTransfer() { withReceiver_ = true; }

  // Lets a held restore go on.
  void release() {
    if (hold_ < 0) return;
    [[maybe_unused]] ssize_t ignored = write(hold_, "\n", 1);
    close(hold_);
    hold_ = -1;
  }

 private:
  void writeHoldingComspec() {
    const std::string script =
        "#!/bin/sh\n"
        "printf '%s\\n' \"$2\" >> '" +
        node_.path("commands.txt") +
        "'\n"
        "case \"$2\" in *'tape restore'*)\n"
        "  if [ -p '" +
        node_.path("hold") + "' ]; then read ignored < '" + node_.path("hold") +
        "'; fi ;;\n"
        "esac\n"
        "exec /bin/sh -c \"$2\"\n";
    const std::string path = node_.path("comspec.sh");
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0755);
    [[maybe_unused]] ssize_t ignored = write(fd, script.data(), script.size());
    close(fd);
  }

  void holdRestores() { mkfifo(node_.path("hold").c_str(), 0600); }

  // Opening the FIFO for writing succeeds only once the restore's interpreter reads it.
  void awaitHeldRestore() {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (hold_ < 0) {
      hold_ = open(node_.path("hold").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (hold_ >= 0) break;
      if (std::chrono::steady_clock::now() >= end)
        throw std::runtime_error("the restore never started");
      door_->rest(Side::Console);
      poll(nullptr, 0, 20);
    }
  }

  DemoNode node_;
  termios consoleBefore_{};
  std::unique_ptr<e2e::Receiver> receiver_;
  std::unique_ptr<DoorProcess> door_;
  bool withReceiver_ = false;
  int hold_ = -1;
};

// Reports each problem; a run without any is counted among the survived ones.
void expectNoProblems(const std::vector<std::string>& problems, const std::string& survived) {
  for (const auto& problem : problems) ADD_FAILURE() << problem;
  if (!problems.empty()) return;
  std::cout << "[ figures  ] survived " << survived << "\n";
  ::testing::Test::RecordProperty("survived", survived);
}

class CallerHangsUp : public ::testing::TestWithParam<WaitPoint> {};

TEST_P(CallerHangsUp, DoorEndsCleanly) {
  const WaitPoint& point = GetParam();
  Call call(/*fastClock=*/true);
  call.reach(point.reach);
  hangUpCaller(call.door());
  call.release();
  RunChecks checks;
  checks.allowedEndings = point.afterHangUp;
  expectNoProblems(finishRun(call.node(), call.door(), call.consoleBefore(), checks, kEndWithin),
                   std::string("a hang-up: ") + point.name);
}

INSTANTIATE_TEST_SUITE_P(Waits, CallerHangsUp, ::testing::ValuesIn(kWaitPoints),
                         [](const auto& info) { return std::string(info.param.name); });

class BbsEndsTheDoor : public ::testing::TestWithParam<std::tuple<WaitPoint, int>> {};

TEST_P(BbsEndsTheDoor, DoorEndsCleanly) {
  const auto& [point, number] = GetParam();
  Call call(/*fastClock=*/false);
  if (point.reach == Reach::transfer) call.relayTransfer();
  call.reach(point.reach);
  call.door().signal(number);
  call.release();
  RunChecks checks;
  checks.allowedEndings = point.afterSignal;
  expectNoProblems(finishRun(call.node(), call.door(), call.consoleBefore(), checks, kEndWithin),
                   std::string(number == SIGHUP ? "SIGHUP: " : "SIGTERM: ") + point.name);
}

INSTANTIATE_TEST_SUITE_P(Waits, BbsEndsTheDoor,
                         ::testing::Combine(::testing::ValuesIn(kWaitPoints),
                                            ::testing::Values(SIGHUP, SIGTERM)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) == SIGHUP ? "_Hangup" : "_Term");
                         });

const WaitPoint& pointAt(Reach reach) {
  for (const auto& point : kWaitPoints)
    if (point.reach == reach) return point;
  throw std::logic_error("no such wait point");
}

// A session that goes away hangs up its whole process group: the door and the restore or the
// transfer it runs get SIGHUP together.
class SessionHangsUp : public ::testing::TestWithParam<WaitPoint> {};

TEST_P(SessionHangsUp, DoorEndsCleanly) {
  const WaitPoint& point = GetParam();
  Call call(/*fastClock=*/false);
  if (point.reach == Reach::transfer) call.relayTransfer();
  call.reach(point.reach);
  kill(-call.door().pid(), SIGHUP);
  call.release();
  RunChecks checks;
  checks.allowedEndings = point.afterSignal;
  expectNoProblems(finishRun(call.node(), call.door(), call.consoleBefore(), checks, kEndWithin),
                   std::string("SIGHUP to the whole group: ") + point.name);
}

INSTANTIATE_TEST_SUITE_P(ExternalPrograms, SessionHangsUp,
                         ::testing::Values(pointAt(Reach::restore), pointAt(Reach::transfer)),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace hardening
