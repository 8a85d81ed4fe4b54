// The tape restore: the name check, the Working screen, the restore command and the test that
// the copy came back; and the deletion of the copy.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "ScreenText.h"
#include "TransferRig.h"
#include "transfer/Restore.h"

namespace quorvine {
namespace {

using testing::ControlFields;
using testing::TransferRig;

// One control file and file name with the exact command line they must give. An empty hostNames
// leaves the paths as the control file spells them.
struct CommandCase {
  const char* name;
  std::string tapeDir;
  std::string downloadDir;
  std::string fileName;
  std::map<std::string, std::string> hostNames;  // how the file services resolve DOS names
  // Compared character by character, so quoting, blanks and the order of the words all count.
  std::string command;
};

// GoogleTest finds this by its name and prints the case's own name in a failure, where it would
// otherwise dump the bytes of the struct.
void PrintTo(const CommandCase& c, std::ostream* out) {
  *out << c.name;
}

class RestoreCommand : public ::testing::TestWithParam<CommandCase> {};

// The command names the host paths the door's own opens resolve, each one shell word.
TEST_P(RestoreCommand, UsesTheResolvedPathsAsOneShellWordEach) {
  // The directories go in through a control record and load(), the way the door gets them, rather
  // than being set on the door directly.
  ControlFields fields;
  fields.tapeDir = GetParam().tapeDir;
  fields.downloadDir = GetParam().downloadDir;
  testing::DoorRig rig;
  rig.fp.files.hostNames = GetParam().hostNames;
  rig.door.control.load(fields.record());
  rig.door.state.fileName = GetParam().fileName;
  // The copy's path is resolved here and handed in, because restoreCommand takes it as settled.
  // The path of the tape program is resolved inside restoreCommand, from tapeDir with "tape"
  // added.
  const std::string copy = rig.fp.files.hostPath(restoredCopyPath(rig.door));
  EXPECT_EQ(restoreCommand(rig.door, copy), GetParam().command);
}

// Directory and name are joined as they stand, with no slash put between: "/srv/dl" and "GAME.ZIP"
// give "/srv/dlGAME.ZIP". The two host paths are quoted when they need it, but the name after the
// backslash goes in bare, so it depends on the name check to keep shell characters out.
INSTANTIATE_TEST_SUITE_P(
    Cases, RestoreCommand,
    ::testing::Values(
        // Ordinary host paths: the text as it always was.
        CommandCase{"Posix",
                    "/usr/local/bin/",
                    "/srv/dl/",
                    "Game-1.tar.gz",
                    {},
                    "/usr/local/bin/tape restore \\Game-1.tar.gz /srv/dl/Game-1.tar.gz /v=1 >nul"},
        CommandCase{"EmptyTapeDir",
                    "",
                    "/srv/dl/",
                    "game.zip",
                    {},
                    "tape restore \\game.zip /srv/dl/game.zip /v=1 >nul"},
        CommandCase{"NoClosingSlash",
                    "/opt/",
                    "/srv/dl",
                    "GAME.ZIP",
                    {},
                    "/opt/tape restore \\GAME.ZIP /srv/dlGAME.ZIP /v=1 >nul"},
        // DOS names written in the control file, resolved to what is on disk.
        CommandCase{
            "BackslashesAndCase",
            "\\OPT\\BIN\\",
            "\\SRV\\DL\\",
            "GAME.ZIP",
            {{"\\OPT\\BIN\\tape", "/opt/bin/tape"}, {"\\SRV\\DL\\GAME.ZIP", "/srv/dl/game.zip"}},
            "/opt/bin/tape restore \\GAME.ZIP /srv/dl/game.zip /v=1 >nul"},
        CommandCase{"Blank",
                    "/opt/my tools/",
                    "/srv/down loads/",
                    "GAME.ZIP",
                    {},
                    "'/opt/my tools/tape' restore \\GAME.ZIP '/srv/down loads/GAME.ZIP' /v=1 >nul"},
        CommandCase{"Quote",
                    "",
                    "/srv/sysop's/",
                    "GAME.ZIP",
                    {},
                    "tape restore \\GAME.ZIP '/srv/sysop'\\''s/GAME.ZIP' /v=1 >nul"},
        // A name that resolves to nothing on disk keeps its backslashes, quoted.
        CommandCase{"UnresolvedBackslash",
                    "",
                    "D:\\DL\\",
                    "GAME.ZIP",
                    {},
                    "tape restore \\GAME.ZIP 'D:\\DL\\GAME.ZIP' /v=1 >nul"}),
    [](const auto& info) { return std::string(info.param.name); });

// A file name as the caller may give it, and whether isSafeFileName lets it through.
struct NameCase {
  const char* name;
  std::string fileName;
  bool safe;
};

void PrintTo(const NameCase& c, std::ostream* out) {
  *out << c.name;
}

class FileNameCheck : public ::testing::TestWithParam<NameCase> {};

// The rule is a list of what may pass, not of what is barred, so a character nobody thought of is
// refused too.
TEST_P(FileNameCheck, LetsOnlyPlainNamesThrough) {
  EXPECT_EQ(isSafeFileName(GetParam().fileName), GetParam().safe);
}

// Letters, digits and - _ . + @ pass. Two names made only of those characters still fail: one with
// a leading dash, which a program would read as an option, and "..", which names a directory. The
// empty name fails as well.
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

// The parameter is the bare string, so these cases carry numbers for names; most of the strings
// hold characters that a GoogleTest test name may not have.
class HostileName : public ::testing::TestWithParam<std::string> {};

// The name has to be checked first of all: once the Working screen is out or the command has run,
// a refusal comes too late. The caller gets the same error as for a file that is not there.
TEST_P(HostileName, IsNotAvailableBeforeAnythingIsShownOrRun) {
  TransferRig rig;
  rig.door.state.fileName = GetParam();
  // end() gives the number of the error the call raised, or 0 when it went back to the BBS.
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

// The lower-case answer is deliberate: "c" has to start the transfer just as "C" does. Two
// commands are expected, the restore and then the protocol driver.
TEST(RestoreFromTape, ShowsTheWorkingScreenRunsTheRestoreAndOffersTheCopy) {
  TransferRig rig;
  rig.flow.keys = {"c"};
  EXPECT_EQ(rig.end(restoreFromTape), 0);
  EXPECT_EQ(rig.door.state.restoredFlag, "yes");
  ASSERT_EQ(rig.fp.processes.commands.size(), 2u);
  EXPECT_EQ(rig.fp.processes.commands[0],
            "/opt/tape/tape restore \\GAME.ZIP /srv/dl/GAME.ZIP /v=1 >nul");
  // The default colour set is that of a caller without ANSI, so the expected screen has no colour
  // codes.
  ColourSet plain;
  // Only the start is compared, as the transfer prompt follows on the same screen. The console
  // ends its lines with CR LF, the modem with CR alone.
  EXPECT_EQ(rig.console().substr(0, testing::workingScreen(plain, "\r\n").size()),
            testing::workingScreen(plain, "\r\n"));
  EXPECT_EQ(rig.modem().substr(0, testing::workingScreen(plain, "\r").size()),
            testing::workingScreen(plain, "\r"));
}

// With no copy left by the tape the run stops right after the Working screen, so the whole output
// can be compared and not just its beginning.
TEST(RestoreFromTape, WorkingScreenCarriesColoursForAnAnsiCaller) {
  TransferRig rig(testing::hostFields(), true);
  rig.tapeLeavesCopy = false;
  EXPECT_EQ(rig.end(restoreFromTape), err::FileNotFound);
  EXPECT_EQ(rig.console(), testing::workingScreen(rig.door.colours, "\r\n"));
  EXPECT_EQ(rig.modem(), testing::workingScreen(rig.door.colours, "\r"));
}

// The restore's own status is not enough: the copy is looked for afterwards. When it is missing
// the caller is asked nothing, so no key is waited for, and nothing is deleted.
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

// A missing directory is told apart from a missing file: the first is PathNotFound, the second
// FileNotFound.
TEST(RestoreFromTape, MissingDownloadDirIsPathNotFound) {
  ControlFields fields = testing::hostFields();
  fields.downloadDir = "/none/";
  TransferRig rig(fields);
  EXPECT_EQ(rig.end(restoreFromTape), err::PathNotFound);
  EXPECT_EQ(rig.door.state.restoredFlag, "no");
}

// The name is resolved once, before the restore: the restore writes there, and the test, the
// transfer and the deletion use that path, whatever other spellings are on disk.
TEST(RestoreFromTape, OnePathForTheRestoreTheTestTheTransferAndTheDeletion) {
  // Both answers are run because C takes the path on to the protocol driver and Q takes it to the
  // deletion.
  for (const char* answer : {"C", "Q"}) {
    SCOPED_TRACE(answer);
    ControlFields fields = testing::hostFields();
    fields.downloadDir = "\\SRV\\DL\\";
    TransferRig rig(fields);
    // Only the full DOS name is mapped, and to lower case, so a step that built the path again
    // from the caller's spelling would show up as GAME.ZIP.
    rig.fp.files.hostNames["\\SRV\\DL\\GAME.ZIP"] = "/srv/dl/game.zip";
    rig.flow.keys = {answer};
    EXPECT_EQ(rig.end(restoreFromTape), 0);
    ASSERT_GE(rig.fp.processes.commands.size(), 1u);
    EXPECT_EQ(rig.fp.processes.commands[0],
              "/opt/tape/tape restore \\GAME.ZIP /srv/dl/game.zip /v=1 >nul");
    // One entry means the name was held once, under the resolved path and not the DOS spelling.
    EXPECT_EQ(rig.fp.files.heldCopies, std::vector<std::string>{"/srv/dl/game.zip"});
    // The std::string makes this compare the text; two char pointers would compare addresses.
    if (answer == std::string("C")) {
      ASSERT_EQ(rig.fp.processes.commands.size(), 2u);
      EXPECT_EQ(rig.fp.processes.commands[1],
                "/opt/dsz/dsz 2 D handshake both sz -r /srv/dl/game.zip");
    } else {
      EXPECT_EQ(rig.fp.files.removed, std::vector<std::string>{"/srv/dl/game.zip"});
    }
  }
}

// Each case: what downloadDir holds under the name before the restore, what the restore does,
// and whether a Q then deletes the copy.
struct OwnershipCase {
  const char* name;
  bool thereBefore;    // a sysop's own file under the name
  bool restoreWrites;  // the restore leaves a copy
  // The status alone does not decide. Both 6 and 143 are failures with a copy on disk, but after 6
  // the copy is kept as somebody else's and after 143 it is deleted as this call's own.
  int restoreStatus;   // and ends with this status
  // Another node has a hold on the same copy, so deleting it could take the file away in the
  // middle of that node's transfer.
  bool otherNodeHolds;
  // When false no hold can be had, and whether another node uses the copy cannot be known; the
  // copy is then kept.
  bool holdsWork;
  // False when the name was already taken, since the file there is offered without a restore.
  bool restoreRuns;
  bool deleted;
  std::string report;  // the sysop's note when the copy is kept
};

void PrintTo(const OwnershipCase& c, std::ostream* out) {
  *out << c.name;
}

class CopyOwnership : public ::testing::TestWithParam<OwnershipCase> {};

// Q deletes only if three things hold: the name was free before the restore, this call's restore
// wrote the copy, and a hold shows that no other node uses it. Whichever fails, the file stays and
// the sysop gets a note with the reason, while the caller still returns to the BBS normally.
TEST_P(CopyOwnership, QDeletesOnlyACopyOfThisCallThatNobodyElseSends) {
  const OwnershipCase& c = GetParam();
  TransferRig rig;
  const std::string copy = "/srv/dl/GAME.ZIP";
  std::optional<CopyIdentity> sysops;
  if (c.thereBefore) {
    rig.fp.files.put(copy, "the sysop's own GAME.ZIP");
    // The identity is taken before the run so that it can be compared afterwards.
    sysops = rig.fp.files.identify(copy);
  }
  rig.tapeLeavesCopy = c.restoreWrites;
  // The status applies to whatever command is run, but with the answer Q the restore is the only
  // one there can be.
  rig.fp.processes.exitStatusOf = [&](std::string_view) { return c.restoreStatus; };
  rig.fp.files.copyHoldsWork = c.holdsWork;
  if (c.otherNodeHolds) rig.fp.files.otherHolders[copy] = 1;
  rig.flow.keys = {"Q"};
  EXPECT_EQ(rig.end(restoreFromTape), 0);
  EXPECT_EQ(rig.fp.processes.commands.size(), c.restoreRuns ? 1u : 0u);
  EXPECT_EQ(rig.fp.files.files.count(copy), c.deleted ? 0u : 1u);
  if (sysops) {
    // Identity and contents are both compared, so a file put in place of the sysop's is noticed as
    // well as changed bytes.
    EXPECT_EQ(rig.fp.files.identify(copy), sysops) << "the sysop's file was written over";
    EXPECT_EQ(rig.fp.files.files[copy], "the sysop's own GAME.ZIP");
  }
  // A deletion is silent, while a kept copy leaves exactly one line, such as "kept
  // /srv/dl/GAME.ZIP: it was there before the restore".
  if (c.deleted)
    EXPECT_TRUE(rig.fp.diagnostics.lines.empty());
  else
    EXPECT_EQ(rig.fp.diagnostics.lines, std::vector<std::string>{"kept " + copy + ": " + c.report});
  // Kept or deleted, the door goes back to the BBS, and does so once.
  EXPECT_EQ(rig.flow.returns, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CopyOwnership,
    ::testing::Values(OwnershipCase{"RestoredIntoAnEmptyName", false, true, 0, false, true, true,
                                    true, ""},
                      OwnershipCase{"SysopsFileIsOfferedAsItIs", true, false, 0, false, true, false,
                                    false, "it was there before the restore"},
                      // The restore found the name taken when it was done: another node's copy or a
                      // file put there meanwhile, which it left.
                      OwnershipCase{"TakenWhileTheRestoreRan", false, true, 6, false, true, true,
                                    false, "this call's restore did not write it"},
                      // Ended by a signal (128 + 15) once its copy was in place.
                      OwnershipCase{"RestoreKilledAfterItsCopyWasInPlace", false, true, 143, false,
                                    true, true, true, ""},
                      OwnershipCase{"AnotherNodeSendsIt", false, true, 0, true, true, true, false,
                                    "another node is offering or sending it"},
                      OwnershipCase{"NoLockFileToBeHad", false, true, 0, false, false, true, false,
                                    "no lock file to tell whether another node sends it"}),
    [](const auto& info) { return std::string(info.param.name); });

// The sysop's file under the name is offered and sent as it is, whether the transfer goes
// whole or fails or the caller quits (the timeout deletes through the same routine as Q).
TEST(RestoreFromTape, ASysopsFileIsNeverRestoredOverNorDeleted) {
  // The caller's key and the exit status of the protocol driver. After Q no driver runs, so its
  // status there means nothing.
  struct Ending {
    const char* answer;
    int driverStatus;
  };
  for (Ending ending : {Ending{"C", 0}, Ending{"C", 1}, Ending{"Q", 0}}) {
    SCOPED_TRACE(std::string(ending.answer) + std::to_string(ending.driverStatus));
    TransferRig rig;
    const std::string copy = "/srv/dl/GAME.ZIP";
    rig.fp.files.put(copy, "the sysop's own GAME.ZIP");
    const auto sysops = rig.fp.files.identify(copy);
    // No restore runs in this test, so this status reaches the protocol driver alone.
    rig.fp.processes.exitStatusOf = [&](std::string_view) { return ending.driverStatus; };
    rig.flow.keys = {ending.answer};
    EXPECT_EQ(rig.end(restoreFromTape), 0);
    EXPECT_EQ(rig.fp.files.identify(copy), sysops);
    EXPECT_EQ(rig.fp.files.files[copy], "the sysop's own GAME.ZIP");
    EXPECT_TRUE(rig.fp.files.removed.empty());
    // The driver's command may be in the list, so each line is searched for the restore instead of
    // expecting the list to be empty.
    for (const std::string& line : rig.fp.processes.commands)
      EXPECT_EQ(line.find("tape restore"), std::string::npos) << line;
  }
}

// The hold settles one spelling for the name: the caller's game.zip is restored, tested, sent
// and deleted as the GAME.ZIP another node holds, and the caller's screens and log keep what the
// caller typed.
TEST(RestoreFromTape, TheCopyTakesTheSpellingTheHoldSettles) {
  // C and Q part after the prompt, and the settled spelling has to reach the driver on one way and
  // the deletion on the other.
  for (const char* answer : {"C", "Q"}) {
    SCOPED_TRACE(answer);
    TransferRig rig;
    rig.door.state.fileName = "game.zip";
    // The hold asked for under game.zip answers with the spelling that is to be used from then on.
    rig.fp.files.settledPaths["/srv/dl/game.zip"] = "/srv/dl/GAME.ZIP";
    // Stands in for the tape writing to the path it was given. The hook is called for the protocol
    // driver too, hence the look at the line before a file is put there.
    rig.fp.processes.onRun = [&](std::string_view line) {
      if (line.find("tape restore") != std::string_view::npos)
        rig.fp.files.put("/srv/dl/GAME.ZIP", "restored bytes");
    };
    rig.flow.keys = {answer};
    EXPECT_EQ(rig.end(restoreFromTape), 0);
    ASSERT_GE(rig.fp.processes.commands.size(), 1u);
    // The two spellings have different jobs: the tape is asked for the caller's game.zip, and the
    // destination is the settled GAME.ZIP.
    EXPECT_EQ(rig.fp.processes.commands[0],
              "/opt/tape/tape restore \\game.zip /srv/dl/GAME.ZIP /v=1 >nul");
    // A file under this spelling would be a second copy that the hold does not cover.
    EXPECT_FALSE(rig.fp.files.files.count("/srv/dl/game.zip"));
    EXPECT_NE(rig.modem().find("game.zip has been restored"), std::string::npos);
    if (answer == std::string("C")) {
      ASSERT_EQ(rig.fp.processes.commands.size(), 2u);
      EXPECT_EQ(rig.fp.processes.commands[1],
                "/opt/dsz/dsz 2 D handshake both sz -r /srv/dl/GAME.ZIP");
      EXPECT_NE(rig.log().find("Downloaded game.zip via z-modem."), std::string::npos);
    } else {
      EXPECT_EQ(rig.fp.files.removed, std::vector<std::string>{"/srv/dl/GAME.ZIP"});
    }
  }
}

// If the hold came only after the restore, another node could take or delete the same name while
// the tape was still writing it.
TEST(RestoreFromTape, TheNameIsHeldBeforeTheRestoreRuns) {
  TransferRig rig;
  // Starts at -1 so that a hook that never ran is not mistaken for a name without a hold.
  int holdsDuringRestore = -1;
  rig.fp.processes.onRun = [&](std::string_view) {
    holdsDuringRestore = rig.fp.files.copyHolds;
    rig.fp.files.put("/srv/dl/GAME.ZIP", "restored");
  };
  rig.flow.keys = {"C"};
  EXPECT_EQ(rig.end(restoreFromTape), 0);
  EXPECT_EQ(holdsDuringRestore, 1);
}

// A symbolic or hard link in downloadDir would hand the caller some other file.
TEST(RestoreFromTape, ALinkWhereTheCopyShouldBeIsNotAvailable) {
  TransferRig rig;
  rig.tapeLeavesCopy = false;
  // The name does exist, so a plain test for existence would pass; it is the entry in links that
  // must make the copy unavailable.
  rig.fp.files.files["/srv/dl/GAME.ZIP"] = "";
  rig.fp.files.links.insert("/srv/dl/GAME.ZIP");
  EXPECT_EQ(rig.end(restoreFromTape), err::FileNotFound);
  EXPECT_EQ(rig.door.state.restoredFlag, "no");
  EXPECT_EQ(rig.flow.keyWaits, 0);
}

// The directories and the name, which appears twice, come to 36 + 36 + 2 × 40 = 152 characters
// before the fixed words, already past the 124 that runCommandLine takes. The line is refused
// whole, never cut short, as a shortened path could name another file.
TEST(RestoreFromTape, CommandTooLongIsRefusedWithoutRunning) {
  ControlFields fields;
  fields.tapeDir = std::string(36, 'T');
  fields.downloadDir = std::string(36, 'D');
  TransferRig rig(fields);
  rig.door.state.fileName = std::string(40, 'f');  // 40+14+40+1+76+10 = 181 characters
  EXPECT_EQ(rig.end(restoreFromTape), err::IllegalFunctionCall);
  EXPECT_TRUE(rig.fp.processes.commands.empty());
}

// copyRestored() puts the rig where a finished restore would leave it, so the deletion can be
// tested alone. It ends the run by going back to the BBS, with nothing shown on the console or
// written to the log.
TEST(DeleteRestoredCopy, RemovesTheCopyAndEndsTheRun) {
  TransferRig rig;
  rig.copyRestored();
  EXPECT_EQ(rig.end(deleteRestoredCopy), 0);
  EXPECT_EQ(rig.flow.returns, 1);
  EXPECT_FALSE(rig.fp.files.files.count(rig.copyPath()));
  EXPECT_EQ(rig.console(), "");
  EXPECT_EQ(rig.log(), "");
}

// A copy that has vanished is an error and not a deletion already done, so the run ends in the
// error and not in a return to the BBS.
TEST(DeleteRestoredCopy, CopyThatHasGoneIsNotFound) {
  TransferRig rig;
  rig.copyRestored();
  rig.fp.files.files.erase(rig.copyPath());
  EXPECT_EQ(rig.end(deleteRestoredCopy), err::FileNotFound);
  EXPECT_EQ(rig.flow.returns, 0);
}

// A refusal has its own error, different from that of a missing copy, and the file is still there
// afterwards.
TEST(DeleteRestoredCopy, RefusedDeletionIsAnAccessError) {
  TransferRig rig;
  rig.copyRestored();
  rig.fp.files.refused.insert(rig.copyPath());
  EXPECT_EQ(rig.end(deleteRestoredCopy), err::PathFileAccessError);
  EXPECT_TRUE(rig.fp.files.files.count(rig.copyPath()));
}

// Another file that took the name after the availability test is not this call's copy.
TEST(DeleteRestoredCopy, LeavesAFileThatTookTheNameMeanwhile) {
  // The new file has the same path but another identity, and the identity decides. Unlike a copy
  // that has gone, this is no error: the run ends normally and the file is left alone.
  TransferRig rig;
  rig.copyRestored();
  rig.fp.files.put(rig.copyPath(), "the sysop's new upload");
  EXPECT_EQ(rig.end(deleteRestoredCopy), 0);
  EXPECT_TRUE(rig.fp.files.files.count(rig.copyPath()));
}

}  // namespace
}  // namespace quorvine
