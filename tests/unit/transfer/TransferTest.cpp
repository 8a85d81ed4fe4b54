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

struct DriverCase {
  const char* name;
  std::string protocolKey;
  std::string driverDir;
  std::string downloadDir;
  std::string command;
  std::string commPort = "COM2:";
};

class TransferCommand : public ::testing::TestWithParam<DriverCase> {};

TEST_P(TransferCommand, NamesTheProtocolAsDszKnowsIt) {
  ControlFields fields;
  fields.driverDir = GetParam().driverDir;
  fields.downloadDir = GetParam().downloadDir;
  fields.commPort = GetParam().commPort;
  testing::DoorRig rig;
  rig.door.control.load(fields.record());
  rig.door.state.fileName = "GAME.ZIP";
  rig.door.state.protocolKey = GetParam().protocolKey;
  EXPECT_EQ(transferCommand(rig.door), GetParam().command);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TransferCommand,
    ::testing::Values(DriverCase{"Zmodem", "z", "C:\\DSZ\\", "D:\\DL\\",
                                 "C:\\DSZ\\dsz 2 D handshake both sz -r D:\\DL\\GAME.ZIP"},
                      DriverCase{"Xmodem", "x", "C:\\DSZ\\", "D:\\DL\\",
                                 "C:\\DSZ\\dsz 2 D handshake both sx -c D:\\DL\\GAME.ZIP"},
                      DriverCase{"Ymodem", "y", "C:\\DSZ\\", "D:\\DL\\",
                                 "C:\\DSZ\\dsz 2 D handshake both sb -k D:\\DL\\GAME.ZIP"},
                      DriverCase{"EmptyDriverDir", "z", "", "D:\\DL\\",
                                 "dsz 2 D handshake both sz -r D:\\DL\\GAME.ZIP"},
                      DriverCase{"NoClosingBackslash", "x", "C:\\DSZ\\", "D:\\DL",
                                 "C:\\DSZ\\dsz 2 D handshake both sx -c D:\\DLGAME.ZIP"},
                      // The driver is sent to the caller's own port, not always to COM2.
                      DriverCase{"CallerOnCom1", "z", "", "",
                                 "dsz 1 D handshake both sz -r GAME.ZIP", "COM1:"},
                      DriverCase{"Com2InSmallLetters", "z", "", "",
                                 "dsz 2 D handshake both sz -r GAME.ZIP", "com2:"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TransferCommand, UnknownProtocolIsRefused) {
  testing::DoorRig rig;
  rig.door.state.protocolKey = "k";
  EXPECT_THROW(transferCommand(rig.door), DoorError);
}

TEST(OfferTransfer, CPromptsRunsTheDriverLogsAndSaysComplete) {
  TransferRig rig({}, true);
  rig.fp.files.files[rig.copyPath()] = "copy";
  rig.flow.keys = {"C"};
  EXPECT_EQ(rig.end(offerTransfer), 0);
  EXPECT_EQ(rig.flow.returns, 1);
  EXPECT_EQ(rig.fp.processes.commands,
            (std::vector<std::string>{"C:\\DSZ\\dsz 2 D handshake both sz -r D:\\DL\\GAME.ZIP"}));
  const auto& c = rig.door.colours;
  EXPECT_EQ(rig.fp.console.screen,
            "<cursor 20,5>" + testing::startOrAbortPrompt(c, "GAME.ZIP", "\r\n") + "C\r\n" +
                testing::transferComplete(c, "Tape Vault BBS", "\r\n"));
  EXPECT_EQ(rig.modem(), testing::startOrAbortPrompt(c, "GAME.ZIP", "\r") + "C\r" +
                             testing::transferComplete(c, "Tape Vault BBS", "\r"));
  EXPECT_EQ(rig.log(), "! 05 Mar 92  14:03:27  Downloaded GAME.ZIP via z-modem.\r\n");
  EXPECT_TRUE(rig.fp.files.files.count(rig.copyPath())) << "the copy stays after a transfer";
  EXPECT_TRUE(rig.fp.files.removed.empty());
}

TEST(OfferTransfer, QDeletesTheCopyAndLogsNothing) {
  TransferRig rig;
  rig.fp.files.files[rig.copyPath()] = "copy";
  rig.flow.keys = {"q"};
  EXPECT_EQ(rig.end(offerTransfer), 0);
  EXPECT_EQ(rig.flow.returns, 1);
  EXPECT_TRUE(rig.fp.processes.commands.empty());
  EXPECT_EQ(rig.fp.files.removed, (std::vector<std::string>{"D:\\DL\\GAME.ZIP"}));
  EXPECT_EQ(rig.log(), "");
  ColourSet plain;
  EXPECT_EQ(rig.modem(), testing::startOrAbortPrompt(plain, "GAME.ZIP", "\r") + "q\r");
}

struct KeyCase {
  const char* name;
  std::vector<std::string> keys;
  std::string consoleAfterFirstPrompt;  // what follows the first prompt on the console
  bool transfers;
};

class StartOrAbortKeys : public ::testing::TestWithParam<KeyCase> {};

const std::string kPrompt = testing::startOrAbortPrompt({}, "GAME.ZIP", "\r\n");

TEST_P(StartOrAbortKeys, EchoAndRepeatAsTyped) {
  TransferRig rig;
  rig.fp.files.files[rig.copyPath()] = "copy";
  rig.flow.keys = {GetParam().keys.begin(), GetParam().keys.end()};
  EXPECT_EQ(rig.end(offerTransfer), 0);
  EXPECT_EQ(rig.fp.processes.commands.size(), GetParam().transfers ? 1u : 0u);
  EXPECT_EQ(rig.fp.files.removed.size(), GetParam().transfers ? 0u : 1u);
  auto keyCount = static_cast<int>(GetParam().keys.size());
  EXPECT_EQ(rig.flow.timerStarts, keyCount) << "each prompt gets a fresh timeout";
  EXPECT_EQ(rig.flow.timerStops, keyCount);
  auto console = rig.console();
  ASSERT_EQ(console.substr(0, kPrompt.size()), kPrompt);
  auto rest = console.substr(kPrompt.size());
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
  rig.fp.files.files[rig.copyPath()] = "copy";
  rig.flow.keys = {std::string("\0H", 2), "q"};
  EXPECT_EQ(rig.end(offerTransfer), 0);
  auto prompt = testing::startOrAbortPrompt({}, "GAME.ZIP", "\r");
  EXPECT_EQ(rig.modem(), prompt + std::string("\0H\r", 3) + prompt + "q\r");
}

TEST(OfferTransfer, InterpreterThatCannotStartLogsNoDownload) {
  TransferRig rig;
  rig.fp.files.files[rig.copyPath()] = "copy";
  rig.fp.processes.failWith = err::OutOfMemory;
  rig.flow.keys = {"c"};
  EXPECT_EQ(rig.end(offerTransfer), err::OutOfMemory);
  EXPECT_EQ(rig.log(), "");
  EXPECT_TRUE(rig.fp.files.files.count(rig.copyPath()));
  EXPECT_EQ(rig.flow.returns, 0);
}

TEST(OfferTransfer, DriverCommandTooLongIsRefused) {
  ControlFields fields;
  fields.driverDir = std::string(36, 'R');
  fields.downloadDir = std::string(36, 'D');
  TransferRig rig(fields);
  rig.door.state.fileName = std::string(30, 'f');  // 36 + 29 + 36 + 30 = 131 characters
  rig.flow.keys = {"C"};
  EXPECT_EQ(rig.end(offerTransfer), err::IllegalFunctionCall);
  EXPECT_TRUE(rig.fp.processes.commands.empty());
  EXPECT_EQ(rig.log(), "");
}

TEST(OfferTransfer, DriverRunsWithThePortHandedOver) {
  TransferRig rig;
  rig.fp.files.files[rig.copyPath()] = "copy";
  bool portFree = false;
  rig.fp.processes.onRun = [&](std::string_view) { portFree = rig.fp.serial.com[0]->handedOver; };
  rig.flow.keys = {"C"};
  EXPECT_EQ(rig.end(offerTransfer), 0);
  EXPECT_TRUE(portFree);
  // The transfer-complete line went to the caller after the port was taken back.
  EXPECT_NE(rig.modem().find("Transfer complete, returning to Tape Vault BBS ...\r"),
            std::string::npos);
}

}  // namespace
}  // namespace quorvine
