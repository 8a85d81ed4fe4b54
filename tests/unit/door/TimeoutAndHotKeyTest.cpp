// The keyboard timeout, the sysop's hot key and the BBS's request to end, each at the moment
// the flow reaches its next step.

#include "DoorHarness.h"

namespace quorvine::testing {
namespace {

const std::string kTimeoutText = "Keyboard timeout...  Returning to BBS...";

// One answer per prompt: continue, Enter, menu, a file name, then a wrong key at the
// confirmation; the sysop ends the run after that.
std::vector<std::string> dialogKeys() {
  std::vector<std::string> keys = {"y", "\r", "z"};
  for (char c : std::string("GAME.ZIP\r")) keys.emplace_back(1, c);
  keys.push_back("k");
  keys.push_back(kF10);
  return keys;
}

struct SlowPrompt {
  const char* name;
  size_t keyIndex;         // which answer comes late
  std::string promptTail;  // what stands right before the cursor while it waits
};

void PrintTo(const SlowPrompt& prompt, std::ostream* out) {
  *out << prompt.name;
}

class SlowAnswer : public DoorHarness,
                   public ::testing::WithParamInterface<std::tuple<SlowPrompt, bool>> {};

TEST_P(SlowAnswer, TimesOutOnlyAfterTheFull180Seconds) {
  auto [prompt, late] = GetParam();
  auto keys = dialogKeys();
  std::vector<Step> steps;
  for (size_t i = 0; i < keys.size(); ++i) {
    Instant delay = i == prompt.keyIndex ? (late ? Instant(180s) : Instant(180s) - 1ms) : 1s;
    steps.push_back(local(keys[i], delay));
  }
  script(steps);
  run();
  ASSERT_TRUE(ended);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(fp.serial.raisedOrder, std::vector<int>{1});
  if (late) {
    // Where the cursor stood, in the colour last set, then nothing more.
    EXPECT_TRUE(endsWith(screen(), prompt.promptTail + kTimeoutText + "\r\n")) << screen();
    EXPECT_TRUE(endsWith(sent(), prompt.promptTail + kTimeoutText + "\r")) << sent();
    EXPECT_EQ(logText(), kLogGroup + "@ " + kStamp + " " + kTimeoutText + "\r\n");
    EXPECT_TRUE(fp.files.removed.empty());
  } else {
    EXPECT_FALSE(contains(screen(), kTimeoutText));
    EXPECT_TRUE(contains(screen(), "N)o}k\r\n"));
    EXPECT_EQ(logText(), kLogGroup);
  }
}

INSTANTIATE_TEST_SUITE_P(
    EveryPrompt, SlowAnswer,
    ::testing::Combine(::testing::Values(SlowPrompt{"Continue", 0, "Select: "},
                                         SlowPrompt{"EnterPrompt", 1, "> to continue..."},
                                         SlowPrompt{"Menu", 2, "Select: "},
                                         SlowPrompt{"FileName", 5, "download? GA"},
                                         SlowPrompt{"Confirmation", 12, "N)o}"}),
                       ::testing::Bool()),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) +
             (std::get<1>(info.param) ? "At180s" : "Before180s");
    });

TEST_F(DoorHarness, EveryFileNameCharacterStartsAFreshTimeout) {
  script({{local("y"), local("\r"), local("z")}, typed("GAME.ZIP\r", 170s), {local(kF10)}});
  run();
  EXPECT_FALSE(contains(screen(), kTimeoutText));
  EXPECT_TRUE(contains(screen(), "GAME.ZIP is the file you wish"));
}

// A caller who hangs up is noticed by the timeout; with the carrier watched, the message to
// the modem then fails and the lost-carrier reaction takes over.
TEST_F(DoorHarness, HangUpAtAPromptWithWatchedCarrierEndsAsLostCarrier) {
  ControlFields fields;
  fields.commParams = "N,8,1,CD1000";
  installControl(fields);
  script({act([this] { line().lines.dcd = false; })});
  run();
  ASSERT_TRUE(ended);
  EXPECT_TRUE(
      endsWith(screen(), "Select: " + kTimeoutText + "\r\nLOST CARRIER--- Returning to BBS...\r\n"))
      << screen();
  EXPECT_TRUE(endsWith(sent(), "Select: "));
  EXPECT_EQ(logText(), kLogGroup + "* " + kStamp + "  LOST CARRIER--- Returning to BBS...\r\n");
  EXPECT_EQ(fp.serial.raisedOrder, std::vector<int>{1});
}

TEST_F(DoorHarness, HotKeyAtAPromptEndsSilently) {
  script({{local("y"), local(kF10)}});
  run();
  ASSERT_TRUE(ended);
  EXPECT_TRUE(endsWith(screen(), "> to continue..."));
  EXPECT_TRUE(endsWith(sent(), "> to continue..."));
  EXPECT_EQ(logText(), kLogGroup);
  EXPECT_EQ(fp.serial.raisedOrder, std::vector<int>{1});
  EXPECT_FALSE(contains(fp.console.written, "[21~"));
}

TEST_F(DoorHarness, TerminationRequestAtAPromptEndsLikeTheHotKey) {
  script({act([this] { fp.signals.requested = true; })});
  run();
  ASSERT_TRUE(ended);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(endsWith(screen(), "Select: "));
  EXPECT_EQ(logText(), kLogGroup);
  EXPECT_EQ(fp.serial.raisedOrder, std::vector<int>{1});
}

TEST_F(DoorHarness, HotKeyBeforeTheControlFileIsReadTouchesNoDevice) {
  fp.console.type(kF10);
  run();
  ASSERT_TRUE(ended);
  EXPECT_EQ(screen(), "<show-cursor>");
  EXPECT_TRUE(fp.serial.raisedOrder.empty()) << "no control file has named a port";
  EXPECT_EQ(line().opens, 0);
  EXPECT_EQ(fp.files.files.count("LOGS\\quorvine.log"), 0u);
}

// A console on which the sysop presses F10 as soon as the banner's title has appeared.
class SysopAtTheBanner : public FakeConsole {
 public:
  void write(std::string_view bytes) override {
    FakeConsole::write(bytes);
    if (!pressed && contains(screen, "Reelfetch")) {
      pressed = true;
      type(kF10);
    }
  }
  bool pressed = false;
};

TEST_F(DoorHarness, HotKeyDuringTheBannerStopsItsOutput) {
  SysopAtTheBanner console;
  Platform platform{fp.clock,  fp.files,   console,        fp.serial, fp.processes,
                    fp.waiter, fp.signals, fp.diagnostics, ""};
  try {
    runDoor(platform);
  } catch (const ProcessEnded& end) {
    ended = true;
  }
  ASSERT_TRUE(ended);
  EXPECT_TRUE(endsWith(console.screen, "   Reelfetch")) << console.screen;
  EXPECT_FALSE(contains(sent(), "Reelfetch"));
  EXPECT_EQ(fp.serial.raisedOrder, std::vector<int>{1});
}

}  // namespace
}  // namespace quorvine::testing

namespace quorvine::testing {
namespace {

// After the restore the copy exists: a timeout there deletes it, the hot key leaves it.
class AfterTheRestore : public DoorHarness, public ::testing::WithParamInterface<bool> {};

TEST_P(AfterTheRestore, TimeoutDeletesTheCopyHotKeyKeepsIt) {
  bool hotKey = GetParam();
  fp.processes.onRun = [this](std::string_view) { fp.files.files["DL\\GAME.ZIP"] = "data"; };
  script({{local("y"), local("\r"), local("z")}, typed("GAME.ZIP\ry")});
  if (hotKey) script({local(kF10, 10s)});
  run();
  ASSERT_TRUE(ended);
  EXPECT_EQ(fp.files.files.count("DL\\GAME.ZIP"), hotKey ? 1u : 0u);
  EXPECT_EQ(contains(logText(), "Keyboard timeout...  Returning to BBS..."), !hotKey);
  EXPECT_TRUE(endsWith(screen(), hotKey
                                     ? "> to abort..."
                                     : "> to abort...Keyboard timeout...  Returning to BBS...\r\n"))
      << screen();
  EXPECT_EQ(fp.serial.raisedOrder, std::vector<int>{1});
}

INSTANTIATE_TEST_SUITE_P(TimeoutOrHotKey, AfterTheRestore, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "HotKey" : "Timeout"; });

}  // namespace
}  // namespace quorvine::testing
