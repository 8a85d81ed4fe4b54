// The start-or-abort prompt, the protocol driver's command line and the end of the transfer.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ScreenText.h"
#include "TransferRig.h"
#include "transfer/Restore.h"
#include "transfer/Transfer.h"

namespace quorvine {
namespace {

using testing::ControlFields;
using testing::TransferRig;

// Checks how a restored file is offered and sent: the driver's command line, the answers to the
// prompt, the port handover, the log line and the closing message. The command-line cases call
// transferCommand on a bare DoorRig, while the rest build a TransferRig, call copyRestored, queue
// the caller's keys and run offerTransfer through rig.end. Keys and process hooks must be in place
// before that call, which runs the whole dialogue and turns the closing exception into 0 or an
// error number. Expected screens come from the ScreenText builders, with CR LF for the console and
// CR for the modem.
struct DriverCase {
  const char* name;
  std::string protocolKey;
  std::string driverDir;
  std::string copy;  // the copy's host path
  std::string command;
  // Stands last so that a case may leave it out; those cases get COM2: and so expect the argument
  // 2 after dsz.
  std::string commPort = "COM2:";
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in place
// of the struct's raw bytes.
void PrintTo(const DriverCase& c, std::ostream* out) {
  *out << c.name;
}

class TransferCommand : public ::testing::TestWithParam<DriverCase> {};

TEST_P(TransferCommand, NamesTheProtocolAsDszKnowsIt) {
  ControlFields fields;
  fields.driverDir = GetParam().driverDir;
  fields.commPort = GetParam().commPort;
  testing::DoorRig rig;
  // Loading the record directly is enough here: the command is built from control values and
  // state, so no channel is opened and no copy is restored.
  rig.door.control.load(fields.record());
  rig.door.state.fileName = "GAME.ZIP";
  rig.door.state.protocolKey = GetParam().protocolKey;
  EXPECT_EQ(transferCommand(rig.door, GetParam().copy), GetParam().command);
}

// BlanksAreQuoted shows that the driver path and the copy path are quoted separately and the
// switches between them not at all. The other paths hold no blanks and must stay unquoted.
INSTANTIATE_TEST_SUITE_P(
    Cases, TransferCommand,
    ::testing::Values(DriverCase{"Zmodem", "z", "/opt/dsz/", "/srv/dl/GAME.ZIP",
                                 "/opt/dsz/dsz 2 D handshake both sz -r /srv/dl/GAME.ZIP"},
                      DriverCase{"Xmodem", "x", "/opt/dsz/", "/srv/dl/GAME.ZIP",
                                 "/opt/dsz/dsz 2 D handshake both sx -c /srv/dl/GAME.ZIP"},
                      DriverCase{"Ymodem", "y", "/opt/dsz/", "/srv/dl/GAME.ZIP",
                                 "/opt/dsz/dsz 2 D handshake both sb -k /srv/dl/GAME.ZIP"},
                      DriverCase{"EmptyDriverDir", "z", "", "/srv/dl/GAME.ZIP",
                                 "dsz 2 D handshake both sz -r /srv/dl/GAME.ZIP"},
                      DriverCase{"BlanksAreQuoted", "x", "/opt/my dsz/", "/srv/down loads/GAME.ZIP",
                                 "'/opt/my dsz/dsz' 2 D handshake both sx -c '/srv/down "
                                 "loads/GAME.ZIP'"},
                      // The driver is sent to the caller's own port, not always to COM2.
                      DriverCase{"CallerOnCom1", "z", "", "GAME.ZIP",
                                 "dsz 1 D handshake both sz -r GAME.ZIP", "COM1:"},
                      DriverCase{"Com2InSmallLetters", "z", "", "GAME.ZIP",
                                 "dsz 2 D handshake both sz -r GAME.ZIP", "com2:"}),
    [](const auto& info) { return std::string(info.param.name); });

// A key outside z, x and y must raise a DoorError and not fall back to some default protocol.
TEST(TransferCommand, UnknownProtocolIsRefused) {
  testing::DoorRig rig;
  rig.door.state.protocolKey = "k";
  EXPECT_THROW(transferCommand(rig.door, "GAME.ZIP"), DoorError);
}

TEST(OfferTransfer, CPromptsRunsTheDriverLogsAndSaysComplete) {
  TransferRig rig(testing::hostFields(), true);
  rig.copyRestored();
  rig.flow.keys = {"C"};
  EXPECT_EQ(rig.end(offerTransfer), 0);
  EXPECT_EQ(rig.flow.returns, 1);
  EXPECT_EQ(rig.fp.processes.commands,
            (std::vector<std::string>{"/opt/dsz/dsz 2 D handshake both sz -r /srv/dl/GAME.ZIP"}));
  const auto& c = rig.door.colours;
  // Compares the raw console screen, so the cursor move before the prompt is checked too; the
  // modem's text below has no counterpart for it.
  EXPECT_EQ(rig.fp.console.screen,
            "<cursor 20,5>" + testing::startOrAbortPrompt(c, "GAME.ZIP", "\r\n") + "C\r\n" +
                testing::transferComplete(c, "Tape Vault BBS", "\r\n"));
  EXPECT_EQ(rig.modem(), testing::startOrAbortPrompt(c, "GAME.ZIP", "\r") + "C\r" +
                             testing::transferComplete(c, "Tape Vault BBS", "\r"));
  EXPECT_EQ(rig.log(), "! 05 Mar 92  14:03:27  Downloaded GAME.ZIP via z-modem.\r\n");
  EXPECT_TRUE(rig.fp.files.files.count(rig.copyPath())) << "the copy stays after a transfer";
  EXPECT_TRUE(rig.fp.files.removed.empty());
}

// Aborting is a normal end: the result is 0 and the caller is returned once, as after a transfer,
// but the copy is removed and no driver runs.
TEST(OfferTransfer, QDeletesTheCopyAndLogsNothing) {
  TransferRig rig;
  rig.copyRestored();
  rig.flow.keys = {"q"};
  EXPECT_EQ(rig.end(offerTransfer), 0);
  EXPECT_EQ(rig.flow.returns, 1);
  EXPECT_TRUE(rig.fp.processes.commands.empty());
  EXPECT_EQ(rig.fp.files.removed, (std::vector<std::string>{"/srv/dl/GAME.ZIP"}));
  EXPECT_EQ(rig.log(), "");
  // The rig was built without ansi, so a default ColourSet gives the text it should send.
  ColourSet plain;
  EXPECT_EQ(rig.modem(), testing::startOrAbortPrompt(plain, "GAME.ZIP", "\r") + "q\r");
}

struct KeyCase {
  const char* name;
  std::vector<std::string> keys;
  std::string consoleAfterFirstPrompt;  // what follows the first prompt on the console
  // True expects one driver command and no removal; false expects no command and one removed copy.
  bool transfers;
};

void PrintTo(const KeyCase& c, std::ostream* out) {
  *out << c.name;
}

class StartOrAbortKeys : public ::testing::TestWithParam<KeyCase> {};

// The colourless console prompt. The test strips it once from the front of the screen, and the
// cases join it into their expected text wherever a key makes the prompt appear again.
const std::string kPrompt = testing::startOrAbortPrompt({}, "GAME.ZIP", "\r\n");

TEST_P(StartOrAbortKeys, EchoAndRepeatAsTyped) {
  TransferRig rig;
  rig.copyRestored();
  rig.flow.keys = {GetParam().keys.begin(), GetParam().keys.end()};
  EXPECT_EQ(rig.end(offerTransfer), 0);
  EXPECT_EQ(rig.fp.processes.commands.size(), GetParam().transfers ? 1u : 0u);
  EXPECT_EQ(rig.fp.files.removed.size(), GetParam().transfers ? 0u : 1u);
  // Each queued key answers one prompt, so EnterRedraws with its two keys expects two timer starts
  // and two stops.
  auto keyCount = static_cast<int>(GetParam().keys.size());
  EXPECT_EQ(rig.flow.timerStarts, keyCount) << "each prompt gets a fresh timeout";
  EXPECT_EQ(rig.flow.timerStops, keyCount);
  auto console = rig.console();
  // Must be an ASSERT: on a console shorter than the prompt, the substr that follows would throw
  // out_of_range.
  ASSERT_EQ(console.substr(0, kPrompt.size()), kPrompt);
  auto rest = console.substr(kPrompt.size());
  // A transfer ends with the completion line, 52 characters here without colours (32 + 14 + 4 + CR
  // LF). Cutting it off leaves just the echoes and redraws that the case describes.
  if (GetParam().transfers)
    rest = rest.substr(
        0, rest.size() - testing::transferComplete({}, "Tape Vault BBS", "\r\n").size());
  EXPECT_EQ(rest, GetParam().consoleAfterFirstPrompt);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartOrAbortKeys,
    ::testing::Values(
        KeyCase{"SmallC", {"c"}, "c\r\n", true}, KeyCase{"CapitalQ", {"Q"}, "Q\r\n", false},
        // Enter: no echo; the cursor still stands behind the prompt, so the next line starts anew.
        KeyCase{"EnterRedraws", {"\r", "C"}, "\r\n" + kPrompt + "C\r\n", true},
        KeyCase{"OtherLetterEchoed", {"x", "q"}, "x\r\n" + kPrompt + "q\r\n", false},
        KeyCase{"DigitEchoed", {"5", "c"}, "5\r\n" + kPrompt + "c\r\n", true},
        // A key without a character code: the console shows a stand-in for the zero byte.
        KeyCase{"ScanCodeKey", {std::string("\0H", 2), "c"}, "^@H\r\n" + kPrompt + "c\r\n", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OfferTransfer, KeyWithoutCharacterCodeReachesTheModemAsReceived) {
  TransferRig rig;
  rig.copyRestored();
  // The explicit length of 2 is needed: built from a plain C string, the key would end at its zero
  // byte and be empty.
  rig.flow.keys = {std::string("\0H", 2), "q"};
  EXPECT_EQ(rig.end(offerTransfer), 0);
  auto prompt = testing::startOrAbortPrompt({}, "GAME.ZIP", "\r");
  // The modem gets the zero byte itself, followed by H and CR, where the console shows ^@H.
  EXPECT_EQ(rig.modem(), prompt + std::string("\0H\r", 3) + prompt + "q\r");
}

// The error must leave offerTransfer before anything is logged and before the caller is returned,
// hence the empty log and the return count of 0. The copy is kept.
TEST(OfferTransfer, InterpreterThatCannotStartLogsNoDownload) {
  TransferRig rig;
  rig.copyRestored();
  rig.fp.processes.failWith = err::OutOfMemory;
  rig.flow.keys = {"c"};
  EXPECT_EQ(rig.end(offerTransfer), err::OutOfMemory);
  EXPECT_EQ(rig.log(), "");
  EXPECT_TRUE(rig.fp.files.files.count(rig.copyPath()));
  EXPECT_EQ(rig.flow.returns, 0);
}

TEST(OfferTransfer, DriverCommandTooLongIsRefused) {
  ControlFields fields = testing::hostFields();
  fields.driverDir = std::string(36, 'R');
  fields.downloadDir = std::string(36, 'D');
  TransferRig rig(fields);
  rig.door.state.fileName = std::string(30, 'f');  // 39 + 26 + 36 + 30 = 131 characters
  // Has to follow the file name assignment, because copyRestored builds the held path from
  // door.state.fileName at the moment it is called.
  rig.copyRestored();
  rig.flow.keys = {"C"};
  // The 39 is 36 letters plus dsz, and the 26 is the port and switches with their blanks. The
  // length is refused before any process starts, so nothing is logged either.
  EXPECT_EQ(rig.end(offerTransfer), err::IllegalFunctionCall);
  EXPECT_TRUE(rig.fp.processes.commands.empty());
  EXPECT_EQ(rig.log(), "");
}

TEST(OfferTransfer, DriverRunsWithThePortHandedOver) {
  TransferRig rig;
  rig.copyRestored();
  bool portFree = false;
  // The flag is sampled while the driver runs, since its value after the run would not show who
  // held the port then. This hook replaces the rig's tape hook, which is not needed once the copy
  // is restored.
  rig.fp.processes.onRun = [&](std::string_view) { portFree = rig.fp.serial.com[0]->handedOver; };
  rig.flow.keys = {"C"};
  EXPECT_EQ(rig.end(offerTransfer), 0);
  EXPECT_TRUE(portFree);
  // The transfer-complete line went to the caller after the port was taken back.
  EXPECT_NE(rig.modem().find("Transfer complete, returning to Tape Vault BBS ...\r"),
            std::string::npos);
}

// The driver's exit status is the transfer's outcome: only a whole file is a download.
struct OutcomeCase {
  const char* name;
  int exitStatus;
  // The log's first two characters: an exclamation mark for a completed download, an asterisk for
  // a failed one.
  std::string marker;
  std::string logLine;
  // The text up to the board name, where the colour changes to yellow.
  std::string outcome;
};

void PrintTo(const OutcomeCase& c, std::ostream* out) {
  *out << c.name;
}

class TransferOutcome : public ::testing::TestWithParam<OutcomeCase> {};

TEST_P(TransferOutcome, IsLoggedAndToldAsTheDriverReportsIt) {
  TransferRig rig(testing::hostFields(), true);
  rig.copyRestored();
  rig.fp.processes.exitStatusOf = [&](std::string_view) { return GetParam().exitStatus; };
  rig.flow.keys = {"c"};
  // A failed transfer is an outcome and not an error of the door, so the run ends with 0 for every
  // status.
  EXPECT_EQ(rig.end(offerTransfer), 0);
  EXPECT_EQ(rig.log(), GetParam().marker + "05 Mar 92  14:03:27" + GetParam().logLine + "\r\n");
  const auto& c = rig.door.colours;
  const std::string tail = c.blue + GetParam().outcome + c.yellow + "Tape Vault BBS ...";
  // Including the echoed key in the expected ending proves that nothing is printed between the
  // answer and the outcome line.
  EXPECT_TRUE(rig.console().ends_with("c\r\n" + tail + "\r\n")) << rig.console();
  EXPECT_TRUE(rig.modem().ends_with("c\r" + tail + "\r")) << rig.modem();
  EXPECT_TRUE(rig.fp.files.files.count(rig.copyPath())) << "the copy stays either way";
}

// A shell reports a process killed by a signal as 128 plus the signal number, so 128 + 15 = 143
// stands for signal 15. Like status 1, it counts as a failure.
INSTANTIATE_TEST_SUITE_P(
    Statuses, TransferOutcome,
    ::testing::Values(OutcomeCase{"Sent", 0, "! ", "  Downloaded GAME.ZIP via z-modem.",
                                  "Transfer complete, returning to "},
                      OutcomeCase{"Failed", 1, "* ", "  Download of GAME.ZIP via z-modem failed.",
                                  "Transfer failed, returning to "},
                      OutcomeCase{"KilledBySignal", 128 + 15, "* ",
                                  "  Download of GAME.ZIP via z-modem failed.",
                                  "Transfer failed, returning to "}),
    [](const auto& info) { return std::string(info.param.name); });

// A link planted while the prompt waited is not what the caller is sent.
TEST(OfferTransfer, ACopyThatBecameALinkIsNotSent) {
  TransferRig rig;
  rig.copyRestored();
  rig.flow.keys = {"C"};
  // The link appears after copyRestored has recorded the file's identity, so it can only be
  // noticed by a check made after that, before the driver starts.
  rig.fp.files.links.insert(rig.copyPath());
  EXPECT_EQ(rig.end(offerTransfer), err::FileNotFound);
  EXPECT_TRUE(rig.fp.processes.commands.empty());
  EXPECT_EQ(rig.log(), "");
}

}  // namespace
}  // namespace quorvine
