// The tape restore: the name check, the Working screen, the restore command and the test that
// the copy came back; and the deletion of the copy.

#include <gtest/gtest.h>

#include <string>

#include "ScreenText.h"
#include "TransferRig.h"
#include "transfer/Restore.h"

namespace quorvine {
namespace {

using testing::ControlFields;
using testing::TransferRig;

struct CommandCase {
  const char* name;
  std::string tapeDir;
  std::string downloadDir;
  std::string fileName;
  std::string copyPath;
  std::string command;
};

class RestoreCommand : public ::testing::TestWithParam<CommandCase> {};

TEST_P(RestoreCommand, JoinsThePrefixesAsTheyStand) {
  ControlFields fields;
  fields.tapeDir = GetParam().tapeDir;
  fields.downloadDir = GetParam().downloadDir;
  testing::DoorRig rig;
  rig.door.control.load(fields.record());
  rig.door.state.fileName = GetParam().fileName;
  EXPECT_EQ(restoredCopyPath(rig.door), GetParam().copyPath);
  EXPECT_EQ(restoreCommand(rig.door), GetParam().command);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RestoreCommand,
    ::testing::Values(
        CommandCase{"Dos", "C:\\TAPE\\", "D:\\DL\\", "GAME.ZIP", "D:\\DL\\GAME.ZIP",
                    "C:\\TAPE\\tape restore \\GAME.ZIP D:\\DL\\GAME.ZIP /v=1 >nul"},
        CommandCase{"NoClosingBackslash", "C:\\TAPE\\", "D:\\DL", "GAME.ZIP", "D:\\DLGAME.ZIP",
                    "C:\\TAPE\\tape restore \\GAME.ZIP D:\\DLGAME.ZIP /v=1 >nul"},
        CommandCase{"EmptyTapeDir", "", "D:\\DL\\", "game.zip", "D:\\DL\\game.zip",
                    "tape restore \\game.zip D:\\DL\\game.zip /v=1 >nul"},
        CommandCase{"Posix", "/usr/local/bin/", "/srv/dl/", "Game-1.tar.gz",
                    "/srv/dl/Game-1.tar.gz",
                    "/usr/local/bin/tape restore \\Game-1.tar.gz /srv/dl/Game-1.tar.gz /v=1 >nul"}),
    [](const auto& info) { return std::string(info.param.name); });

struct NameCase {
  const char* name;
  std::string fileName;
  bool safe;
};

class FileNameCheck : public ::testing::TestWithParam<NameCase> {};

TEST_P(FileNameCheck, LetsOnlyPlainNamesThrough) {
  EXPECT_EQ(isSafeFileName(GetParam().fileName), GetParam().safe);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FileNameCheck,
    ::testing::Values(
        NameCase{"Plain", "GAME.ZIP", true}, NameCase{"AllAllowed", "a-Z_0.9+x@y.tar.gz", true},
        NameCase{"InnerDash", "game-1.zip", true}, NameCase{"Empty", "", false},
        NameCase{"LeadingDash", "-rf.zip", false}, NameCase{"Blank", "GAME ZIP", false},
        NameCase{"Semicolon", "a;reboot", false}, NameCase{"Bar", "a|b.zip", false},
        NameCase{"Substitution", "$(id).zip", false}, NameCase{"Backquote", "`id`.zip", false},
        NameCase{"Ampersand", "a&b.zip", false}, NameCase{"Quote", "it's.zip", false},
        NameCase{"DoubleQuote", "a\"b.zip", false}, NameCase{"LineFeed", "a\nb.zip", false},
        NameCase{"Tab", "a\tb.zip", false}, NameCase{"Backslash", "..\\x.zip", false},
        NameCase{"Slash", "../etc/passwd", false}, NameCase{"Colon", "C:GAME.ZIP", false},
        NameCase{"Redirection", "a>b.zip", false}, NameCase{"Wildcard", "GAME*.ZIP", false},
        NameCase{"Delete", "GAME\x7f.ZIP", false}, NameCase{"NonAscii", "sp\xc3\xa9l.zip", false},
        NameCase{"ParentDirectory", "..", false}),
    [](const auto& info) { return std::string(info.param.name); });

class HostileName : public ::testing::TestWithParam<std::string> {};

TEST_P(HostileName, IsNotAvailableBeforeAnythingIsShownOrRun) {
  TransferRig rig;
  rig.door.state.fileName = GetParam();
  EXPECT_EQ(rig.end(restoreFromTape), err::FileNotFound);
  EXPECT_TRUE(rig.fp.processes.commands.empty());
  EXPECT_EQ(rig.console(), "");
  EXPECT_EQ(rig.modem(), "");
  EXPECT_EQ(rig.door.state.restoredFlag, "no");
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileName,
                         ::testing::Values("GAME ZIP", "x;rm -rf ~", "a|mail", "$(reboot)",
                                           "`reboot`", "a&b", "it's", "-rf", "a\nb", "a\\b", "a/b",
                                           "a:b", "a<b"));

TEST(RestoreFromTape, ShowsTheWorkingScreenRunsTheRestoreAndOffersTheCopy) {
  TransferRig rig;
  rig.flow.keys = {"c"};
  EXPECT_EQ(rig.end(restoreFromTape), 0);
  EXPECT_EQ(rig.door.state.restoredFlag, "yes");
  ASSERT_EQ(rig.fp.processes.commands.size(), 2u);
  EXPECT_EQ(rig.fp.processes.commands[0],
            "C:\\TAPE\\tape restore \\GAME.ZIP D:\\DL\\GAME.ZIP /v=1 >nul");
  ColourSet plain;
  EXPECT_EQ(rig.console().substr(0, testing::workingScreen(plain, "\r\n").size()),
            testing::workingScreen(plain, "\r\n"));
  EXPECT_EQ(rig.modem().substr(0, testing::workingScreen(plain, "\r").size()),
            testing::workingScreen(plain, "\r"));
}

TEST(RestoreFromTape, WorkingScreenCarriesColoursForAnAnsiCaller) {
  TransferRig rig({}, true);
  rig.tapeLeavesCopy = false;
  EXPECT_EQ(rig.end(restoreFromTape), err::FileNotFound);
  EXPECT_EQ(rig.console(), testing::workingScreen(rig.door.colours, "\r\n"));
  EXPECT_EQ(rig.modem(), testing::workingScreen(rig.door.colours, "\r"));
}

TEST(RestoreFromTape, CopyThatDidNotComeBackIsNotFoundAfterTheRestoreRan) {
  TransferRig rig;
  rig.tapeLeavesCopy = false;
  EXPECT_EQ(rig.end(restoreFromTape), err::FileNotFound);
  EXPECT_EQ(rig.fp.processes.commands.size(), 1u);
  EXPECT_EQ(rig.door.state.restoredFlag, "no");
  EXPECT_TRUE(rig.fp.files.removed.empty());
  EXPECT_TRUE(rig.flow.keys.empty());
  EXPECT_EQ(rig.flow.keyWaits, 0);
}

TEST(RestoreFromTape, CopyAlreadyInDownloadDirIsOfferedWhateverTheRestoreDid) {
  TransferRig rig;
  rig.tapeLeavesCopy = false;
  rig.fp.files.files["D:\\DL\\GAME.ZIP"] = "left by an earlier transfer";
  rig.flow.keys = {"Q"};
  EXPECT_EQ(rig.end(restoreFromTape), 0);
  EXPECT_EQ(rig.door.state.restoredFlag, "yes");
  EXPECT_EQ(rig.fp.files.removed, (std::vector<std::string>{"D:\\DL\\GAME.ZIP"}));
}

TEST(RestoreFromTape, MissingDownloadDirIsPathNotFound) {
  ControlFields fields;
  fields.downloadDir = "E:\\NONE\\";
  TransferRig rig(fields);
  EXPECT_EQ(rig.end(restoreFromTape), err::PathNotFound);
  EXPECT_EQ(rig.door.state.restoredFlag, "no");
}

TEST(RestoreFromTape, CommandTooLongIsRefusedWithoutRunning) {
  ControlFields fields;
  fields.tapeDir = std::string(36, 'T');
  fields.downloadDir = std::string(36, 'D');
  TransferRig rig(fields);
  rig.door.state.fileName = std::string(40, 'f');  // 36+14+40+1+76+10 = 177 characters
  EXPECT_EQ(rig.end(restoreFromTape), err::IllegalFunctionCall);
  EXPECT_TRUE(rig.fp.processes.commands.empty());
}

TEST(DeleteRestoredCopy, RemovesTheCopyAndEndsTheRun) {
  TransferRig rig;
  rig.fp.files.files["D:\\DL\\GAME.ZIP"] = "copy";
  EXPECT_EQ(rig.end(deleteRestoredCopy), 0);
  EXPECT_EQ(rig.flow.returns, 1);
  EXPECT_FALSE(rig.fp.files.files.count("D:\\DL\\GAME.ZIP"));
  EXPECT_EQ(rig.console(), "");
  EXPECT_EQ(rig.log(), "");
}

TEST(DeleteRestoredCopy, CopyThatHasGoneIsNotFound) {
  TransferRig rig;
  EXPECT_EQ(rig.end(deleteRestoredCopy), err::FileNotFound);
  EXPECT_EQ(rig.flow.returns, 0);
}

TEST(DeleteRestoredCopy, RefusedDeletionIsAnAccessError) {
  TransferRig rig;
  rig.fp.files.files["D:\\DL\\GAME.ZIP"] = "copy";
  rig.fp.files.refused.insert("D:\\DL\\GAME.ZIP");
  EXPECT_EQ(rig.end(deleteRestoredCopy), err::PathFileAccessError);
  EXPECT_TRUE(rig.fp.files.files.count("D:\\DL\\GAME.ZIP"));
}

}  // namespace
}  // namespace quorvine
