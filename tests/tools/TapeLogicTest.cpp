// The tape adapter's pure parts: name matching, the command line, the catalogue text and the
// published listing.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <map>
#include <optional>

#include "tests/tools/ToolTestSupport.h"
#include "tools/tape/Catalogue.h"
#include "tools/tape/Crc32.h"
#include "tools/tape/Listing.h"
#include "tools/tape/MemberName.h"
#include "tools/tape/TapeCommand.h"
#include "tools/tape/TapeError.h"
#include "tools/tape/TapeQueue.h"

namespace quorvine::tape {
namespace {

using tooltest::ScratchDir;
using tooltest::writeFile;

// One row of the name table. The two names aren't interchangeable: the directory rule looks at
// `wanted`, so "\GAME.ZIP" finds "games/game.zip", while the same pair swapped would ask for one
// exact path.
struct MatchCase {
  const char* wanted;
  const char* stored;
  bool matches;
};

TEST(MemberName, MatchesAsDosNamesDo) {
  // Between them the rows cover folded case, either slash, doubled slashes, and a leading "/", "\"
  // or "./" that doesn't count. The near misses differ by a cut or added ending, so a comparison
  // by prefix would fail here.
  const MatchCase cases[] = {
      {"\\GAME.ZIP", "GAME.ZIP", true},
      {"\\GAME.ZIP", "./game.zip", true},
      {"game.zip", "/Game.Zip", true},
      {"\\DIR\\SUB\\FILE.TXT", "./dir/sub/file.txt", true},
      {"dir//file.txt", "dir/file.txt", true},
      {"./.\\game.zip", "game.zip", true},
      {"\\GAME.ZIP", "games/game.zip", true},  // the last component, in any directory
      {"\\GAME.ZIP", "srv/bbs/files/games/GAME.ZIP", true},
      {"\\GAMES\\GAME.ZIP", "srv/games/game.zip", false},  // a directory part: that path only
      {"\\GAME.ZI", "game.zip", false},
      {"\\GAME.ZIP", "game.zip.old", false},
      {"\\", "", false},                  // an empty name matches nothing, not the first member
      {"\\\xC4.ZIP", "\xE4.zip", false},  // only ASCII letters fold
  };
  for (const MatchCase& c : cases) {
    EXPECT_EQ(memberNameMatches(c.wanted, c.stored), c.matches) << c.wanted << " vs " << c.stored;
  }
}

TEST(MemberName, DisplayHidesControlBytesAndTheRoot) {
  // ESC followed by "[2J" clears a terminal. With only the ESC byte turned into "?", the rest
  // prints as harmless text, and the leading "./" is dropped.
  EXPECT_EQ(displayMemberName("./docs/read\x1b[2Jme"), "docs/read?[2Jme");
  // A newline becomes "?" too, so one name can't spread over two lines of output.
  EXPECT_EQ(displayMemberName("/abs/name\n"), "abs/name?");
}

// What one argument list must parse to. `member` and `destination` are "" for list and index,
// which take neither.
struct CommandCase {
  std::vector<std::string> arguments;
  TapeAction action;
  const char* member;
  const char* destination;
  bool verify;
};

TEST(TapeCommandLine, AcceptsTheDoorsFormsAndOurs) {
  // The action word and /v=1 are accepted in either case, `verify` stays false unless asked for,
  // and -b may stand before or after the action. The factor given with -b isn't compared here; the
  // settings test follows it through to a record size.
  const CommandCase cases[] = {
      {{"restore", "\\GAME.ZIP", "/dl/GAME.ZIP", "/v=1"},
       TapeAction::restore,
       "\\GAME.ZIP",
       "/dl/GAME.ZIP",
       true},
      {{"RESTORE", "GAME.ZIP", "x", "/V=1"}, TapeAction::restore, "GAME.ZIP", "x", true},
      {{"restore", "a", "b"}, TapeAction::restore, "a", "b", false},
      {{"-b", "64", "restore", "a", "b"}, TapeAction::restore, "a", "b", false},
      {{"list"}, TapeAction::list, "", "", false},
      {{"index", "-b", "1"}, TapeAction::index, "", "", false},
  };
  for (const CommandCase& c : cases) {
    const TapeCommand command = parseTapeCommand(c.arguments);
    EXPECT_EQ(command.action, c.action);
    EXPECT_EQ(command.memberName, c.member);
    EXPECT_EQ(command.destination, c.destination);
    EXPECT_EQ(command.verify, c.verify);
  }
}

TEST(TapeCommandLine, RefusesMalformedOnes) {
  // Wrong counts of operands, an empty destination, /v=1 on an action that doesn't restore, an
  // unknown action, and -b with its value missing, zero, followed by junk or too large.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"restore", "a"},
      {"restore", "a", "b", "c"},
      {"restore", "a", ""},
      {"list", "extra"},
      {"list", "/v=1"},
      {"backup", "a", "b"},
      {"-b"},
      {"-b", "0", "list"},
      {"-b", "20x", "list"},
      {"-b", "99999", "list"},
  };
  for (const auto& arguments : cases) {
    // Caught by hand rather than with EXPECT_THROW because the exit code matters as well as the
    // type. ADD_FAILURE doesn't throw, so the loop goes on to the remaining cases.
    try {
      parseTapeCommand(arguments);
      ADD_FAILURE() << "accepted " << ::testing::PrintToString(arguments);
    } catch (const TapeError& error) {
      EXPECT_EQ(error.code(), ExitCode::usage);
    }
  }
}

TEST(TapeSettingsFromEnvironment, BlockingFactorAndDefaults) {
  const auto environment = tooltest::environmentOf;
  const TapeCommand plain = parseTapeCommand({"list"});
  const TapeSettings defaults = tapeSettings(plain, environment({}));
  EXPECT_EQ(defaults.archivePath, "/dev/nst0");
  // The blocking factor counts 512-byte blocks: the default of 20 gives records of 10240 bytes,
  // and 126 below gives 64512.
  EXPECT_EQ(defaults.recordSize, 20u * 512);
  EXPECT_FALSE(defaults.cataloguePath);

  const TapeSettings fromEnv =
      tapeSettings(plain, environment({{"TAPE", "/x.tar"}, {"TAPE_BLOCKING", "126"}}));
  EXPECT_EQ(fromEnv.archivePath, "/x.tar");
  EXPECT_EQ(fromEnv.recordSize, 126u * 512);

  // Both sources name a factor here, and the option beats the variable: 1 × 512, not 126 × 512.
  const TapeSettings optionWins =
      tapeSettings(parseTapeCommand({"-b", "1", "list"}), environment({{"TAPE_BLOCKING", "126"}}));
  EXPECT_EQ(optionWins.recordSize, 512u);

  EXPECT_THROW(tapeSettings(plain, environment({{"TAPE_BLOCKING", "many"}})), TapeError);
}

TEST(DestinationPath, BackslashIsASeparator) {
  EXPECT_EQ(destinationPath("\\srv\\dl\\GAME.ZIP"), "/srv/dl/GAME.ZIP");
}

// Members chosen to strain the text form: blanks, a percent sign, a tab and a newline in a path, a
// size of 2^40 that needs more than 32 bits, and a time before 1970. "./Game.Zip" and "GAME.ZIP"
// are two copies of one name as far as matching goes, in archive order, so lookups can tell first
// from last.
Catalogue sampleCatalogue() {
  Catalogue catalogue;
  catalogue.identity = {40960, 1700000000, 123456789, 0xdeadbeef, 0x12345678};
  catalogue.recordSize = 10240;
  catalogue.format = CatalogueFormat::tar;
  catalogue.members = {
      {"./Game.Zip", 0, 512, 6, 1600000000, 0, 0},
      {"dir with blanks/100%\ttab\nnewline", 1024, 2560, 1ull << 40, -5, 0, 0},
      {"deep/member", 123456, 123968, 0, 0, 0, 12},
      {"GAME.ZIP", 200000, 200512, 9, 1700000000, 0, 19},
  };
  return catalogue;
}

TEST(CatalogueText, RoundTripsAwkwardPaths) {
  const Catalogue catalogue = sampleCatalogue();
  const std::string text = formatCatalogue(catalogue);
  const auto parsed = parseCatalogue(text);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(*parsed, catalogue);
  // The last copy of a name is the one a restore gives, as tar leaves it.
  ASSERT_NE(findMember(*parsed, "\\GAME.ZIP"), nullptr);
  // 200512 is the data of the second copy; the first copy's data starts at 512.
  EXPECT_EQ(findMember(*parsed, "\\GAME.ZIP")->dataOffset, 200512u);
  ASSERT_NE(findMember(*parsed, "\\GAME.ZIP", 200000), nullptr);
  // The third argument is an exclusive upper bound on the member's position. The last copy starts
  // at exactly 200000, so it is passed over and the earlier one is found.
  EXPECT_EQ(findMember(*parsed, "\\GAME.ZIP", 200000)->dataOffset, 512u);
  // A name without a directory finds its member in any directory; with one, that path only.
  ASSERT_NE(findMember(*parsed, "\\member"), nullptr);
  EXPECT_EQ(findMember(*parsed, "\\member")->path, "deep/member");
  EXPECT_EQ(findMember(*parsed, "\\other\\member"), nullptr);
  EXPECT_EQ(findMember(*parsed, "\\deep\\member")->path, "deep/member");
}

TEST(CatalogueText, RejectsDamagedOrForeignText) {
  const std::string good = formatCatalogue(sampleCatalogue());
  // Most rows are the good text with one thing spoiled, so a refusal can be put down to that
  // change. The third loses just its final newline: a last line without one counts as cut off.
  // "bad%2" ends in the middle of an escape.
  const std::vector<std::string> bad = {
      "",
      "quorvine-tape-catalogue 1\n" + good.substr(good.find('\n') + 1),
      good.substr(0, good.size() - 1),                       // last line cut off
      good.substr(0, good.find("member")) + "member 1 2\n",  // short member line
      good.substr(0, good.find("member")) + "member 0 512 6 0 0 0 bad%2\n",
      good + "junk line\n",
      "quorvine-tape-catalogue 2\nmember 0 512 6 0 0 0 x\n",  // no archive line
  };
  for (const std::string& text : bad) EXPECT_FALSE(parseCatalogue(text)) << text;
}

TEST(CataloguePlace, BesideFilesAndOutOfDev) {
  EXPECT_EQ(cataloguePathFor("/backup/monday.tar", false, std::nullopt), "/backup/monday.tar.idx");
  // For a device, only the last part of its path goes into the catalogue's name, under /var/tmp. A
  // path given explicitly, as in the next check, wins over this.
  EXPECT_EQ(cataloguePathFor("/dev/nst0", true, std::nullopt), "/var/tmp/tape-nst0.idx");
  EXPECT_EQ(cataloguePathFor("/dev/nst0", true, std::string("/srv/t.idx")), "/srv/t.idx");
}

// One queue per tape, whatever name reaches it: an archive file by its inode (a second name
// of it too), a device by its number, a remote tape by its host and path.
TEST(TapeQueueKey, NamesTheTapeItself) {
  ScratchDir dir;
  writeFile(dir / "a.tar", "");
  writeFile(dir / "b.tar", "");
  // A hard link: two directory entries for one inode, so both names must give the same key.
  ASSERT_EQ(link((dir / "a.tar").c_str(), (dir / "same.tar").c_str()), 0);
  const auto a = tapeQueueKey(dir / "a.tar", false);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->rfind("file-", 0), 0u) << *a;
  EXPECT_EQ(tapeQueueKey(dir / "same.tar", false), a);
  EXPECT_NE(tapeQueueKey(dir / "b.tar", false), a);
  // On Linux /dev/null is character device major 1, minor 3.
  EXPECT_EQ(tapeQueueKey("/dev/null", false), "char-1-3");
  EXPECT_EQ(tapeQueueKey(dir / "missing.tar", false), std::nullopt);
  EXPECT_EQ(tapeQueueKey("backup:/dev/nst0", false), "remote-backup:_dev_nst0");
  // The user before "@" is left out of the key, so different logins to the same remote tape share
  // a queue.
  EXPECT_EQ(tapeQueueKey("sysop@backup:/dev/nst0", false), "remote-backup:_dev_nst0");
  const auto longName = tapeQueueKey("backup:/" + std::string(300, 'x'), false);
  ASSERT_TRUE(longName);
  EXPECT_LE(longName->size(), 200u);
  // The two paths differ only in length, beyond the 200-character limit. Simply cutting the key
  // short would make them equal and put two tapes in one queue.
  EXPECT_NE(longName, tapeQueueKey("backup:/" + std::string(301, 'x'), false));
}

TEST(Crc32, KnownValueAcrossPieces) {
  Crc32 whole;
  // "123456789" is the customary check input for CRC-32, and 0xCBF43926 its published result.
  // Feeding it as 4 + 5 bytes must give the same, since the state carries over between updates.
  whole.update("123456789", 9);
  EXPECT_EQ(whole.value(), 0xCBF43926u);
  Crc32 pieces;
  pieces.update("1234", 4);
  pieces.update("56789", 5);
  EXPECT_EQ(pieces.value(), whole.value());
}

// Pins the time zone, because the listing's dates would otherwise depend on where the tests run.
class ListingInUtc : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    // Copied into a string at once: the pointer from getenv may no longer be valid after the
    // setenv below.
    if (tz) savedTz_ = tz;
    setenv("TZ", "UTC", 1);
    // Makes the C library take up the changed TZ; it is called again after the old value is put
    // back.
    tzset();
  }
  void TearDown() override {
    if (savedTz_) {
      setenv("TZ", savedTz_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  // Empty when TZ was not set at all, which differs from being set to "": TearDown then removes
  // the variable instead of setting it.
  std::optional<std::string> savedTz_;
};

TEST_F(ListingInUtc, AlignsColumnsInCrLfLines) {
  // The name column is as wide as the longest name, here 22, and the size column as wide as the
  // longest size, 6 digits, with two blanks between.
  const std::string listing = formatListing({
      {"GAME.ZIP", 123456, 1614834360},  // 2021-03-04 05:06 UTC
      {"a-much-longer-name.txt", 7, 0},
  });
  EXPECT_EQ(listing,
            "Name                      Size  Date\r\n"
            "GAME.ZIP                123456  2021-03-04 05:06\r\n"
            "a-much-longer-name.txt       7  1970-01-01 00:00\r\n");
}

TEST_F(ListingInUtc, NameTooLongForItsColumnKeepsTheColumns) {
  // 45 + 4 = 49 characters, past the 40 at which the name column stops growing. Such a name gets a
  // line to itself, and its size and date follow on the next line after 40 blanks.
  const std::string longName = std::string(45, 'L') + ".ZIP";
  const std::string listing = formatListing({
      {"GAME.ZIP", 123456, 1614834360},
      {longName, 7, 0},
  });
  const std::string blanks(40, ' ');
  EXPECT_EQ(listing, "Name" + std::string(36, ' ') + "    Size  Date\r\n" + "GAME.ZIP" +
                         std::string(32, ' ') + "  123456  2021-03-04 05:06\r\n" + longName +
                         "\r\n" + blanks + "       7  1970-01-01 00:00\r\n");
}

TEST(MemberName, RestorableNamesAreThoseACallerCanAskFor) {
  // A dot is required, though nothing need follow it: "GAMES." passes and "SHORT" doesn't. A minus
  // is accepted inside a name but not at its start.
  const std::pair<const char*, bool> cases[] = {
      {"GAME.ZIP", true},        {"a_b-c+d@e.1", true}, {"GAME.Z", true},
      {"GAMES.", true},          {"SHORT", false},      {"docs/readme.txt", false},
      {"with blank.zip", false}, {"-minus.zip", false}, {"caf\xC3\xA9.zip", false},
      {"semi;colon.zip", false},
  };
  for (const auto& [name, restorable] : cases)
    EXPECT_EQ(isRestorableName(name), restorable) << name;
}

}  // namespace
}  // namespace quorvine::tape
