// The error trap's five reactions, reached through real failures of a whole run.

#include "DoorHarness.h"
#include "channels/LogBlock.h"

namespace quorvine::testing {
namespace {

const std::string kPathText =
    "Path not found to QUORVINE.CTL, correct format = QUORVINE [path]{name}.CTL";
const std::string kLostCarrier = "LOST CARRIER--- Returning to BBS...";
const std::string kYellow = "\x1b[0;1;33;40m";
const std::string kRed = "\x1b[0;1;31;40m";
const std::string kBlue = "\x1b[0;1;34;40m";
const std::string kGreen = "\x1b[0;1;32;40m";

struct TrapCase {
  const char* name;
  std::function<void(DoorHarness&)> setUp;
  std::string screen;  // the whole local transcript
  std::optional<std::string> log;
  std::vector<int> raised;
};

void PrintTo(const TrapCase& c, std::ostream* out) {
  *out << c.name;
}

class StartUpFailure : public DoorHarness, public ::testing::WithParamInterface<TrapCase> {};

TEST_P(StartUpFailure, ReactsAndReturnsToTheBbs) {
  GetParam().setUp(*this);
  run();
  ASSERT_TRUE(ended);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(screen(), GetParam().screen);
  if (GetParam().log)
    EXPECT_EQ(logText(), *GetParam().log);
  else
    EXPECT_EQ(fp.files.files.count("LOGS\\quorvine.log"), 0u);
  EXPECT_EQ(fp.serial.raisedOrder, GetParam().raised);
  EXPECT_EQ(sent(), "");
}

const std::string kNotAvailableLocal =
    "<cursor 20,5>" + std::string(11, ' ') + " is not available for download!\r\n\r\n\r\n" +
    std::string(14, ' ') + "Press <Enter> to return to Test BBS ...\r\n";

INSTANTIATE_TEST_SUITE_P(
    Reactions, StartUpFailure,
    ::testing::Values(
        TrapCase{"MissingControlFile",
                 [](DoorHarness& h) { h.fp.files.files.erase("QUORVINE.CTL"); },
                 "<show-cursor><cursor 20,5><clear>\r\nQUORVINE.CTL not found, correct format = "
                 "QUORVINE [path]{name}.CTL\r\n",
                 std::nullopt,
                 {}},
        TrapCase{"MissingControlFileNamedInSmallLetters",
                 [](DoorHarness& h) {
                   h.fp.files.directories.insert("CTL");
                   h.fp.platform.commandTail = "  ctl\\door.ctl";
                 },
                 "<show-cursor><cursor 20,5><clear>\r\nCTL\\DOOR.CTL not found, correct format = "
                 "QUORVINE [path]{name}.CTL\r\n",
                 std::nullopt,
                 {}},
        TrapCase{"MissingControlDirectory",
                 [](DoorHarness& h) { h.fp.platform.commandTail = "nodir\\door.ctl"; },
                 "<show-cursor><clear>\r\n" + kPathText + "\r\n",
                 std::nullopt,
                 {}},
        TrapCase{"MissingLogDirectory",
                 [](DoorHarness& h) {
                   ControlFields fields;
                   fields.logDir = "NOLOGS\\";
                   h.installControl(fields);
                 },
                 "<show-cursor><clear>\r\n" + kPathText + "\r\n",
                 std::nullopt,
                 {1}},
        TrapCase{"MissingCallerFile",
                 [](DoorHarness& h) {
                   h.fp.files.files.erase("BBS\\CALLER.TXT");
                   h.script({h.local("x")});
                 },
                 "<show-cursor>" + kNotAvailableLocal,
                 "@ " + kStamp + " Tried to download !\r\n",
                 {1}},
        TrapCase{"RefusedPortSpec",
                 [](DoorHarness& h) {
                   ControlFields fields;
                   fields.commParams = "N,8,1,XX";
                   h.installControl(fields);
                   h.useAnsiCaller();
                 },
                 "<show-cursor>ERROR  64  Returning to " + kYellow + "Test BBS ...\r\n",
                 kLogGroup + "* " + kStamp + " Unknown ERROR  64 , Returning to BBS...\r\n",
                 {1}},
        TrapCase{"ModemKeepsDsrOffAtTheOpen",
                 [](DoorHarness& h) { h.line().lines.dsr = false; },
                 "<show-cursor>" + kLostCarrier + "\r\n",
                 kLogGroup + "* " + kStamp + "  " + kLostCarrier + "\r\n",
                 {1}}),
    [](const auto& info) { return info.param.name; });

TEST_F(DoorHarness, HotKeyDoesNotEndTheNotAvailableWait) {
  fp.files.files.erase("BBS\\CALLER.TXT");
  script({{local(kF10), local("x")}});
  run();
  ASSERT_TRUE(ended);
  EXPECT_TRUE(fp.waiter.idle());  // the wait went on until the x
  EXPECT_EQ(fp.serial.raisedOrder, std::vector<int>{1});
}

TEST_F(DoorHarness, TerminationRequestEndsTheNotAvailableWait) {
  fp.files.files.erase("BBS\\CALLER.TXT");
  script({act([this] { fp.signals.requested = true; })});
  run();
  ASSERT_TRUE(ended);
  EXPECT_EQ(fp.serial.raisedOrder, std::vector<int>{1});
}

// A caller who hangs up at the not-available notice will press no key: without this the node
// stayed in the untimed wait for good.
TEST_F(DoorHarness, CallerHangingUpEndsTheNotAvailableWait) {
  script({{local("y"), local("\r"), local("z")}, typed("GAME.ZIP\ry"), {act([this] {
            line().hungUp = true;
          })}});
  run();
  ASSERT_TRUE(ended);
  EXPECT_TRUE(endsWith(logText(), "@ " + kStamp + " Tried to download GAME.ZIP!\r\n"));
  EXPECT_EQ(fp.serial.raisedOrder, std::vector<int>{1});
}

// The wait has no timeout of its own, but a caller nobody hears cannot keep the node: it ends
// at the latest after the keyboard timeout's length.
TEST_F(DoorHarness, NotAvailableWaitWithOnlyTheConsoleEndsAfterTheTimeoutsLength) {
  fp.files.files.erase("BBS\\CALLER.TXT");
  const Instant start = fp.clock.now();
  run();
  ASSERT_TRUE(ended);
  EXPECT_GE(fp.clock.now() - start, Instant(180s));
  EXPECT_LT(fp.clock.now() - start, Instant(181s));
  EXPECT_EQ(logText(), "@ " + kStamp + " Tried to download !\r\n");
  EXPECT_EQ(fp.serial.raisedOrder, std::vector<int>{1});
}

// DCD off for the CD time is the caller gone, as the serial options say; without CD it means
// nothing, and the wait runs to its bound.
class CarrierAtTheNotAvailableWait : public DoorHarness,
                                     public ::testing::WithParamInterface<bool> {};

TEST_P(CarrierAtTheNotAvailableWait, EndsItOnlyWhenWatched) {
  const bool watched = GetParam();
  ControlFields fields;
  fields.commParams = watched ? "N,8,1,CD1000" : "N,8,1";
  installControl(fields);
  Instant dropped{};
  script({{local("y"), local("\r"), local("z")}, typed("GAME.ZIP\ry"), {act([this, &dropped] {
            dropped = fp.clock.now();
            line().lines.dcd = false;
          })}});
  run();
  ASSERT_TRUE(ended);
  EXPECT_TRUE(endsWith(logText(), "@ " + kStamp + " Tried to download GAME.ZIP!\r\n"));
  if (watched)
    EXPECT_LT(fp.clock.now() - dropped, Instant(10s));
  else
    EXPECT_GE(fp.clock.now() - dropped, Instant(179s));
}

INSTANTIATE_TEST_SUITE_P(Cd, CarrierAtTheNotAvailableWait, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Watched" : "NotWatched"; });

// With no console and no modem no key can come: the reaction must not wait for ever.
TEST_F(DoorHarness, NotAvailableWithoutAnyInputSourceDoesNotWait) {
  fp.files.files.erase("BBS\\CALLER.TXT");
  fp.console.isPresent = false;
  run();
  ASSERT_TRUE(ended);
  EXPECT_EQ(logText(), "@ " + kStamp + " Tried to download !\r\n");
  EXPECT_EQ(fp.serial.raisedOrder, std::vector<int>{1});
}

TEST_F(DoorHarness, RestoreWithoutACopyShowsNotAvailableOnBothSides) {
  useAnsiCaller();
  script({{local("y"), local("\r"), local("z")}, typed("GAME.ZIP\ry"), {modem("x")}});
  run();
  ASSERT_TRUE(ended);
  std::string block =
      std::string(11, ' ') + kGreen + "GAME.ZIP" + kBlue + " is not available for download!";
  std::string prompt = std::string(14, ' ') + "Press <" + kRed + "Enter" + kBlue +
                       "> to return to " + kYellow + "Test BBS ...";
  EXPECT_TRUE(endsWith(screen(), "<cursor 20,5>" + block + "\r\n\r\n\r\n" + prompt + "\r\n"))
      << screen();
  EXPECT_TRUE(endsWith(sent(), block + "\r\r\r" + prompt + "\r")) << sent();
  EXPECT_TRUE(endsWith(logText(), "@ " + kStamp + " Tried to download GAME.ZIP!\r\n"));
  EXPECT_TRUE(fp.waiter.idle());
  EXPECT_EQ(fp.serial.raisedOrder, std::vector<int>{1});
}

TEST_F(DoorHarness, TooLongCommandLineShowsTheNumberOnBothSides) {
  script({{local("y"), local("\r"), local("z")}, typed(std::string(50, 'A') + "\ry")});
  run();
  ASSERT_TRUE(ended);
  EXPECT_TRUE(fp.processes.commands.empty());
  EXPECT_TRUE(endsWith(screen(), "ERROR  5  Returning to Test BBS ...\r\n")) << screen();
  EXPECT_TRUE(endsWith(sent(), "ERROR  5  Returning to Test BBS ...\r"));
  EXPECT_TRUE(endsWith(logText(), "* " + kStamp + " Unknown ERROR  5 , Returning to BBS...\r\n"));
}

// Memory that runs out anywhere is the door's error 7, not an end without the lines raised.
TEST_F(DoorHarness, MemoryRunningOutIsTheOutOfMemoryError) {
  fp.processes.onRun = [](std::string_view) { throw std::bad_alloc(); };
  script({{local("y"), local("\r"), local("z")}, typed("GAME.ZIP\ry")});
  run();
  ASSERT_TRUE(ended);
  EXPECT_TRUE(endsWith(sent(), "ERROR  7  Returning to Test BBS ...\r")) << sent();
  EXPECT_TRUE(endsWith(logText(), "* " + kStamp + " Unknown ERROR  7 , Returning to BBS...\r\n"));
  EXPECT_EQ(fp.serial.raisedOrder, std::vector<int>{1});
}

// A receive line error goes to the trap; the carrier is gone too, so the trap's own line to
// the modem fails: that second failure ends the door at once, without raising the lines.
TEST_F(DoorHarness, FailureInsideTheTrapEndsAtOnce) {
  ControlFields fields;
  fields.commParams = "N,8,1,CD1000";
  installControl(fields);
  script({act([this] {
    line().receiveWithError('x');
    line().lines.dcd = false;
  })});
  run();
  ASSERT_TRUE(ended);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(
      endsWith(screen(), "Select: ERROR  57  Returning to Test BBS ...\r\nDevice timeout\r\n"))
      << screen();
  EXPECT_TRUE(fp.serial.raisedOrder.empty());
  EXPECT_EQ(logText(), kLogGroup);  // the first failure's entry was still to come
  EXPECT_FALSE(line().open);
}

// A log group that the disk refuses at the close is reported to the sysop, with the local
// display saying so; the run still ends once, with the lines raised.
TEST_F(DoorHarness, LogRefusedWhileClosingIsReportedAndTheLinesStillRise) {
  fp.files.diskSpace = 0;
  script({{local("n")}});
  run();
  ASSERT_TRUE(ended);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(endsWith(screen(), "Select: n\r\n" + std::string(LogBlock::kLostNotice) + "\r\n"))
      << screen();
  EXPECT_FALSE(fp.diagnostics.lines.empty());
  EXPECT_EQ(fp.serial.raisedOrder, std::vector<int>{1});
  EXPECT_FALSE(line().open);
}

}  // namespace
}  // namespace quorvine::testing
