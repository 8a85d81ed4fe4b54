// `tape index` and restores through its catalogue: straight to the member while the catalogue
// fits the archive, a full scan once it does not.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "tests/tools/ToolTestSupport.h"

namespace quorvine::tooltest {
namespace {

const std::string kTarget = randomBytes(20000, 7);

// Enough members before the target that its header lies past the 64 KiB of the head the
// identity covers and inside a record, not on a record boundary; and enough after it that it
// lies before the 64 KiB of the tail.
std::vector<Member> membersBeforeTarget() {
  return {
      {"./first.bin", randomBytes(70001, 3)},
      {"./second.bin", randomBytes(3333, 4)},
      {"./Target.Dat", kTarget},
      {"./last.bin", randomBytes(99999, 5)},
  };
}

class TapeCatalogue : public ::testing::TestWithParam<ArchiveFormat> {
 protected:
  void SetUp() override {
    writeArchive(archive_, GetParam(), ArchiveFilter::none, membersBeforeTarget());
  }

  ProgramResult tape(const std::vector<std::string>& arguments,
                     const std::string& blocking = "20") {
    return runProgram(toolPath("tape"), arguments,
                      {{"TAPE", archive_}, {"TAPE_BLOCKING", blocking}});
  }

  // Rewrites bytes inside the archive, then puts its modification time back, so that size,
  // time and head checksum still match the catalogue.
  void overwriteKeepingIdentity(std::size_t at, const std::string& bytes) {
    struct stat before {};
    ASSERT_EQ(stat(archive_.c_str(), &before), 0);
    const int fd = open(archive_.c_str(), O_WRONLY);
    ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at)),
              static_cast<ssize_t>(bytes.size()));
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(futimens(fd, times), 0);
    close(fd);
  }

  ScratchDir dir_;
  std::string archive_ = dir_ / "backup.tar";
  std::string dest_ = dir_ / "TARGET.DAT";
};

TEST_P(TapeCatalogue, GoesStraightToTheMember) {
  for (const char* blocking : {"20", "1", "7"}) {
    ASSERT_EQ(tape({"index"}, blocking).status, 0);
    ASSERT_TRUE(fileExists(archive_ + ".idx"));
    // A damaged header before the member: a full scan of a tar meets it and skips it (libarchive's
    // search for the next cpio header misses some, bsdtar's too), while a read that starts at the
    // catalogued header never sees it.
    const std::string bytes = readFile(archive_);
    const std::size_t name = bytes.find("second.bin");
    const bool isCpio = GetParam() == ArchiveFormat::cpioNewc;
    overwriteKeepingIdentity(isCpio ? name - 110 : name, std::string(110, '\x01'));
    if (!isCpio) {
      const ProgramResult scanOnly = runProgram(
          toolPath("tape"), {"restore", "\\TARGET.DAT", dest_},
          {{"TAPE", archive_}, {"TAPE_BLOCKING", blocking}, {"TAPE_INDEX", dir_ / "none"}});
      EXPECT_EQ(scanOnly.status, 0) << "blocking " << blocking << ": " << scanOnly.err;
      EXPECT_NE(scanOnly.err.find("is damaged"), std::string::npos) << scanOnly.err;
    }

    // Blocking 20 reads the catalogue made with each factor: a file's is in bytes.
    const ProgramResult result = tape({"restore", "\\TARGET.DAT", dest_, "/v=1"});
    EXPECT_EQ(result.status, 0) << "blocking " << blocking << ": " << result.err;
    // What tape did is its message, not its output.
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(withoutRestoreTimes(result.err), "tape: restored \\TARGET.DAT (20000 bytes) to " + dest_ +
                              " through the catalogue, verified\n");
    EXPECT_TRUE(readFile(dest_) == kTarget) << "contents differ";
    unlink(dest_.c_str());
    SetUp();  // a fresh archive for the next blocking factor
  }
}

TEST_P(TapeCatalogue, MemberNotInCatalogueIsLookedForAndSaidSo) {
  ASSERT_EQ(tape({"index"}).status, 0);
  const ProgramResult result = tape({"restore", "\\ABSENT.DAT", dest_});
  EXPECT_EQ(result.status, 3);
  EXPECT_NE(result.err.find("ABSENT.DAT is not in the catalogue of " + archive_ +
                            "; reading the whole archive\n"),
            std::string::npos)
      << result.err;
  // The catalogue matches the archive: indexing again would change nothing.
  EXPECT_EQ(result.err.find("tape index"), std::string::npos) << result.err;
  EXPECT_FALSE(fileExists(dest_));
}

TEST_P(TapeCatalogue, RewrittenArchiveFallsBackToScan) {
  ASSERT_EQ(tape({"index"}).status, 0);
  // The same members in another order: every catalogued offset is now wrong.
  auto members = membersBeforeTarget();
  std::rotate(members.begin(), members.begin() + 2, members.end());
  writeArchive(archive_, GetParam(), ArchiveFilter::none, members);

  const ProgramResult result = tape({"restore", "\\TARGET.DAT", dest_});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.err.find("no longer matches " + archive_ +
                            "; reading the whole archive (run tape index"),
            std::string::npos)
      << result.err;
  EXPECT_TRUE(readFile(dest_) == kTarget) << "contents differ";
}

TEST_P(TapeCatalogue, WrongPositionFallsBackToScan) {
  ASSERT_EQ(tape({"index"}).status, 0);
  // A catalogue that fits the archive but points the member at another member's header.
  std::string catalogue = readFile(archive_ + ".idx");
  const std::size_t line = catalogue.find("Target.Dat");
  const std::size_t start = catalogue.rfind("member ", line);
  catalogue.replace(start, line - start, "member 0 0 20000 1600000000 0 0 ./");
  writeFile(archive_ + ".idx", catalogue);

  const ProgramResult result = tape({"restore", "\\TARGET.DAT", dest_});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.err.find("not at its catalogued place"), std::string::npos) << result.err;
  EXPECT_TRUE(readFile(dest_) == kTarget) << "contents differ";
}

INSTANTIATE_TEST_SUITE_P(Formats, TapeCatalogue,
                         ::testing::Values(ArchiveFormat::ustar, ArchiveFormat::pax,
                                           ArchiveFormat::cpioNewc),
                         [](const auto& info) {
                           switch (info.param) {
                             case ArchiveFormat::ustar:
                               return "ustar";
                             case ArchiveFormat::pax:
                               return "pax";
                             case ArchiveFormat::cpioNewc:
                               return "cpio";
                             default:
                               return "other";
                           }
                         });

TEST(TapeCatalogueCompressed, IsNotUsedForPositioning) {
  ScratchDir dir;
  const std::string archive = dir / "backup.tar.gz";
  writeArchive(archive, ArchiveFormat::ustar, ArchiveFilter::gzip, membersBeforeTarget());
  ASSERT_EQ(runProgram(toolPath("tape"), {"index"}, {{"TAPE", archive}}).status, 0);
  EXPECT_NE(readFile(archive + ".idx").find(" tar 1\n"), std::string::npos);
  const ProgramResult result =
      runProgram(toolPath("tape"), {"restore", "\\TARGET.DAT", dir / "t"}, {{"TAPE", archive}});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(readFile(dir / "t") == kTarget) << "contents differ";
}

}  // namespace
}  // namespace quorvine::tooltest
