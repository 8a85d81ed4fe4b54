// A tape that holds one archive per tape file, on the simulated drive: the run reads the
// archive TAPE_FILE names, `index --all` catalogues them all, and a restore through that
// catalogue goes straight to its member's tape file and record (MTFSF, then MTFSR) without
// reading the archives before it.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "tests/tools/FakeTapeDrive.h"
#include "tests/tools/ToolTestSupport.h"
#include "tools/tape/Catalogue.h"
#include "tools/tape/TapeCommand.h"
#include "tools/tape/TapeCommands.h"
#include "tools/tape/TapeError.h"

namespace quorvine::tooltest {
namespace {

using tape::TapeError;
using tape::TapeSettings;
using Op = DriveOperation;

constexpr std::size_t kRecord = 10240;
constexpr unsigned kArchives = 5;

std::string nightName(unsigned n) {
  return "NIGHT" + std::to_string(n) + ".BIN";
}
std::string nightData(unsigned n) {
  return randomBytes(30000 + n * 1000, n);
}
std::string logText(unsigned n) {
  return "log of night " + std::to_string(n) + "\n";
}

// Night N's archive: filler first, so that its own member lies some records in.
std::vector<Member> nightMembers(unsigned n) {
  std::vector<Member> members{
      {"./filler.bin", randomBytes(50000, 100 + n)},
      {"./" + nightName(n), nightData(n)},
      {"./DAILY.LOG", logText(n)},
      {"./Game.Zip", "game as of night " + std::to_string(n)},
  };
  if (n == 4) members.push_back({"./alias.zip", "", 1600000000, false, "./Game.Zip"});
  return members;
}

class MultiArchiveTape : public ::testing::Test {
 protected:
  void SetUp() override { useTape(nightTapeFiles()); }

  std::vector<std::string> nightTapeFiles() {
    std::vector<std::string> files;
    for (unsigned n = 1; n <= kArchives; ++n) {
      const std::string path = dir_ / ("night" + std::to_string(n) + ".tar");
      writeArchive(path, ArchiveFormat::ustar, ArchiveFilter::none, nightMembers(n));
      files.push_back(readFile(path));
    }
    return files;
  }

  void useTape(const std::vector<std::string>& files) {
    drive_ = std::make_unique<FakeTapeDrive>(files, kRecord);
  }

  TapeSettings settings(std::optional<unsigned> tapeFile) {
    TapeSettings s;
    s.archivePath = "quorvine-test-fake-drive";  // names the local lock file only
    s.recordSize = kRecord;
    s.cataloguePath = dir_ / "tape.idx";
    s.tapeFile = tapeFile;
    s.openMedium = [this] { return drive_->open(); };
    return s;
  }

  std::string restore(std::optional<unsigned> tapeFile, const std::string& name) {
    return tape::restoreMember(settings(tapeFile),
                               tape::parseTapeCommand({"restore", "\\" + name, dest()}));
  }

  std::string indexAll() {
    TapeSettings s = settings(std::nullopt);
    s.allArchives = true;
    return tape::indexArchive(s);
  }

  tape::Catalogue catalogue() { return *tape::parseCatalogue(readFile(dir_ / "tape.idx")); }

  // The operations from the last rewind on: how the restore reached its member.
  std::vector<Op> lastApproach() const {
    const auto& ops = drive_->operations();
    const auto rewind =
        std::find_if(ops.rbegin(), ops.rend(), [](const Op& op) { return op.kind == Op::rewind; });
    std::vector<Op> approach;
    for (auto it = rewind.base() - 1; it != ops.end() && it->kind != Op::read; ++it) {
      approach.push_back(*it);
    }
    return approach;
  }

  std::string dest() const { return dir_ / "out"; }

  ScratchDir dir_;
  std::unique_ptr<FakeTapeDrive> drive_;
};

const unsigned kChosenArchives[] = {1, 2, 5};

// A scan reads its archive to the end (the last copy of a name counts) and then goes back to
// the copy: every approach is a rewind and the same file marks, and no other archive is read.
TEST_F(MultiArchiveTape, ScanReadsOnlyTheChosenArchive) {
  for (const unsigned n : kChosenArchives) {
    SCOPED_TRACE("tape file " + std::to_string(n));
    const std::string said = restore(n, nightName(n));
    EXPECT_EQ(said.find("through the catalogue"), std::string::npos) << said;
    EXPECT_TRUE(readFile(dest()) == nightData(n)) << "contents differ";
    const auto& ops = drive_->operations();
    for (std::size_t i = 0; i < ops.size(); ++i) {
      if (ops[i].kind == Op::spaceFileMarks) {
        EXPECT_EQ(ops[i].count, n - 1);
      }
      if (ops[i].kind != Op::rewind || n == 1) continue;
      ASSERT_LT(i + 1, ops.size());
      EXPECT_EQ(ops[i + 1], (Op{Op::spaceFileMarks, n - 1, 0})) << "a rewind not followed by MTFSF";
    }
    EXPECT_GE(drive_->count(Op::rewind), 1u);
    for (unsigned other = 0; other < kArchives; ++other) {
      if (other != n - 1) {
        EXPECT_EQ(drive_->recordsReadFrom(other), 0u) << "read tape file " << other;
      }
    }
  }
}

TEST_F(MultiArchiveTape, CatalogueOfEveryArchiveGoesStraightToTheMember) {
  const std::string said = indexAll();
  EXPECT_NE(said.find("indexed 5 archives on quorvine-test-fake-drive"), std::string::npos) << said;
  const tape::Catalogue index = catalogue();
  for (const unsigned n : kChosenArchives) {
    SCOPED_TRACE("tape file " + std::to_string(n));
    const tape::CatalogueMember* member = tape::findMember(index, nightName(n));
    ASSERT_NE(member, nullptr);
    EXPECT_EQ(member->tapeFile, n - 1);
    ASSERT_GT(member->tapeBlock, 0u);

    const std::string restored = restore(std::nullopt, nightName(n));
    EXPECT_NE(restored.find("through the catalogue"), std::string::npos) << restored;
    EXPECT_TRUE(readFile(dest()) == nightData(n)) << "contents differ";
    std::vector<Op> expected{{Op::rewind, 0, 0}};
    if (n > 1) expected.push_back({Op::spaceFileMarks, n - 1, 0});
    expected.push_back({Op::spaceRecords, member->tapeBlock, 0});
    EXPECT_EQ(lastApproach(), expected);
    // The first archive's head is read to check the catalogue's identity, then only the
    // member's own records.
    const std::size_t memberRecords = nightData(n).size() / kRecord + 2;
    EXPECT_LE(drive_->recordsReadFrom(n - 1), memberRecords + (n == 1 ? 7 : 0));
    for (unsigned other = 1; other < kArchives; ++other) {
      if (other != n - 1) {
        EXPECT_EQ(drive_->recordsReadFrom(other), 0u) << "read tape file " << other;
      }
    }
  }
}

TEST_F(MultiArchiveTape, TapeFileRestrictsTheCatalogueToItsArchive) {
  indexAll();
  for (const unsigned n : kChosenArchives) {
    SCOPED_TRACE("tape file " + std::to_string(n));
    const std::string said = restore(n, "DAILY.LOG");
    EXPECT_NE(said.find("through the catalogue"), std::string::npos) << said;
    EXPECT_EQ(readFile(dest()), logText(n));
  }
  unlink(dest().c_str());
  // A copy in another archive is not taken, but named: where it is and how to get it.
  try {
    restore(2, nightName(5));
    ADD_FAILURE() << "restored a member of archive 5 from archive 2";
  } catch (const TapeError& error) {
    EXPECT_EQ(error.code(), tape::ExitCode::notFound) << error.what();
    EXPECT_EQ(std::string(error.what()),
              "\\" + nightName(5) +
                  " is not in tape file 2 of the tape quorvine-test-fake-drive; it is in tape "
                  "file 5 (TAPE_FILE=5 restores it)");
  }
  EXPECT_FALSE(fileExists(dest()));
}

// A hard link's data is the member it names in its own archive, not a namesake in another.
TEST_F(MultiArchiveTape, HardLinkTakesItsTargetFromItsOwnArchive) {
  indexAll();
  restore(std::nullopt, "ALIAS.ZIP");
  EXPECT_EQ(readFile(dest()), "game as of night 4");
}

TEST_F(MultiArchiveTape, IndexWithoutAllCataloguesTheChosenArchive) {
  TapeSettings s = settings(3);
  const std::string said = tape::indexArchive(s);
  EXPECT_NE(said.find("indexed quorvine-test-fake-drive"), std::string::npos) << said;
  for (const tape::CatalogueMember& member : catalogue().members) EXPECT_EQ(member.tapeFile, 2u);
  restore(3, nightName(3));
  EXPECT_TRUE(readFile(dest()) == nightData(3)) << "contents differ";
}

// Drives end what is written in two ways: a read at the end of data fails (blank tape), or an
// empty tape file follows the last (a double file mark). Both end the catalogue, not the run.
TEST_F(MultiArchiveTape, IndexStopsAtTheEndOfDataEitherWay) {
  std::vector<std::string> files = nightTapeFiles();
  files.push_back("");
  useTape(files);
  EXPECT_NE(indexAll().find("indexed 5 archives"), std::string::npos);
  const std::vector<std::string> two(files.begin(), files.begin() + 2);
  useTape(two);
  EXPECT_NE(indexAll().find("indexed 2 archives"), std::string::npos);
}

TEST_F(MultiArchiveTape, TapeFilePastTheEndFailsWithNothingWritten) {
  writeFile(dest(), "old copy");
  try {
    restore(kArchives + 1, nightName(1));
    ADD_FAILURE() << "restored from a tape file that is not there";
  } catch (const TapeError& error) {
    EXPECT_EQ(error.code(), tape::ExitCode::archiveUnreadable) << error.what();
  }
  EXPECT_EQ(readFile(dest()), "old copy");
  EXPECT_EQ(dir_.entries().size(), kArchives + 1) << "something left beside DEST";
}

// The double file mark after the last archive: the empty tape file there is no archive to
// list, restore from or index, and each says that TAPE_FILE lies past the last one.
TEST_F(MultiArchiveTape, EmptyTapeFileAfterTheLastIsNoArchive) {
  std::vector<std::string> files = nightTapeFiles();
  files.push_back("");
  useTape(files);
  const std::string pastTheEnd =
      "TAPE_FILE 6 lies past the last archive on quorvine-test-fake-drive: tape file 6 is empty, "
      "the end of what is written";
  const std::vector<std::pair<const char*, std::function<void()>>> runs{
      {"list", [this] { tape::listArchive(settings(kArchives + 1)); }},
      {"restore", [this] { restore(kArchives + 1, nightName(1)); }},
      {"index", [this] { tape::indexArchive(settings(kArchives + 1)); }},
  };
  for (const auto& [title, run] : runs) {
    SCOPED_TRACE(title);
    try {
      run();
      ADD_FAILURE() << "an empty tape file passed for an archive";
    } catch (const TapeError& error) {
      EXPECT_EQ(error.code(), tape::ExitCode::archiveUnreadable) << error.what();
      EXPECT_EQ(std::string(error.what()), pastTheEnd);
    }
  }
  EXPECT_FALSE(fileExists(dest()));
  EXPECT_FALSE(fileExists(dir_ / "tape.idx"));
  // An empty first archive is an empty tape, not a mistake in TAPE_FILE.
  useTape({""});
  EXPECT_EQ(tape::listArchive(settings(1)), tape::listArchive(settings(std::nullopt)));
}

// A drive whose archive has its first header damaged: the search for the next good header
// reads on over records, and the catalogue's positions count from the archive's true start.
TEST_F(MultiArchiveTape, DamagedFirstHeaderOnADriveIsSearchedPast) {
  std::vector<std::string> files = nightTapeFiles();
  files[1].replace(148, 8, "XXXXXXXX");  // tape file 2's filler.bin
  useTape(files);
  restore(2, nightName(2));
  EXPECT_TRUE(readFile(dest()) == nightData(2)) << "contents differ";
  EXPECT_NE(indexAll().find("indexed 5 archives on "), std::string::npos);
  const tape::Catalogue index = catalogue();
  const tape::CatalogueMember* member = tape::findMember(index, nightName(2));
  ASSERT_NE(member, nullptr);
  EXPECT_EQ(member->headerOffset, 512 + 50176u);  // after filler.bin's header and data
  unlink(dest().c_str());
  EXPECT_NE(restore(std::nullopt, nightName(2)).find("through the catalogue"), std::string::npos);
  EXPECT_TRUE(readFile(dest()) == nightData(2)) << "contents differ";
}

// An archive file holds one archive: asking for a later one is a mistake in the set-up.
TEST(MultiArchiveFile, OnlyTheFirstArchiveOfAFile) {
  ScratchDir dir;
  writeArchive(dir / "a.tar", ArchiveFormat::ustar, ArchiveFilter::none, nightMembers(1));
  const ProgramResult second = runProgram(toolPath("tape"), {"restore", "\\DAILY.LOG", dir / "out"},
                                          {{"TAPE", dir / "a.tar"}, {"TAPE_FILE", "2"}});
  EXPECT_EQ(second.status, 2);
  EXPECT_EQ(withoutRestoreTimes(second.err), "tape: TAPE_FILE 2 asks for a later archive, but " +
                                                 (dir / "a.tar") +
                                                 " is an archive file, which holds only one\n");
  EXPECT_FALSE(fileExists(dir / "out"));
  const ProgramResult first =
      runProgram(toolPath("tape"), {"-f", "1", "restore", "\\DAILY.LOG", dir / "out"},
                 {{"TAPE", dir / "a.tar"}});
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(readFile(dir / "out"), logText(1));
}

}  // namespace
}  // namespace quorvine::tooltest
