// The tape binary restoring from archive files: the member comes out whole or not at all.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "tests/tools/TapeQueueFiles.h"
#include "tests/tools/ToolTestSupport.h"
#include "tools/tape/TapeQueue.h"

namespace quorvine::tooltest {
namespace {

// Fixed seeds make these bytes the same in each run, and different seeds keep kGame and the filler
// apart when the damage helpers search by content. The cases below copy kGame while being
// initialised, so it must stay defined above them in this file.
const std::string kGame = randomBytes(50000, 1);
const std::string kStale = "an earlier run's copy\n";
// The path is 120 + 1 + 13 = 134 characters, more than the 100-byte name field of a ustar header.
// It still fits ustar by splitting at the slash into a 120-character prefix and a 13-character
// name, so the same member list can be written in that format too.
const std::string kLongPath = std::string(120, 'd') + "/Long.Name.Zip";

// Order matters: the filler comes before ./Game.Zip, so damage to its header has to be got past
// before the wanted member is reached.
std::vector<Member> sampleMembers() {
  return {
      {"./docs", "", 1600000000, true},
      {"./docs/readme.txt", "read me\n"},
      {"./filler.bin", randomBytes(12345, 2)},
      {"./Game.Zip", kGame},
      {kLongPath, "long\n"},
      {"./empty.txt", ""},
  };
}

// Where the bytes of a member's header and data start, found by content in an uncompressed tar.
std::size_t offsetOf(const std::string& archive, const std::string& bytes) {
  // The check is not fatal, so on a miss npos is returned and the caller carries on with it.
  const std::size_t at = archive.find(bytes);
  EXPECT_NE(at, std::string::npos);
  return at;
}

// Changes an archive file in place; the member "./Game.Zip" follows the damage.
using Damage = std::function<void(const std::string& archivePath)>;

void truncateMidGame(const std::string& path) {
  const std::string bytes = readFile(path);
  // The first 64 random bytes are enough to find the data. Cutting at data + 25000 leaves the
  // header, which still announces 50000 bytes, and half of the contents.
  const std::size_t data = offsetOf(bytes, kGame.substr(0, 64));
  ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(data + kGame.size() / 2)), 0);
}

void damageFillerHeader(const std::string& path) {
  std::string bytes = readFile(path);
  // The name field opens a ustar header, so the match position is the header's start and field
  // offsets can be added to it. The trailing NUL ties the match to the complete name.
  const std::size_t header = offsetOf(bytes, std::string("./filler.bin") + '\0');
  bytes[header + 148] ^= 0x55;  // the ustar header checksum field no longer fits
  bytes[header + 156] = 'Z';
  writeFile(path, bytes);
}

struct RestoreCase {
  const char* title;
  ArchiveFormat format;
  ArchiveFilter filter;
  std::vector<std::string> arguments;  // after "restore"; DEST is appended as "@"
  int status;
  // Because empty stands for the stale copy, a member that is itself empty can't be expressed
  // here; EmptyMemberRestoresAsEmptyFile covers that.
  std::string restored;  // empty: DEST must still hold the stale copy
  Damage damage;
};

// GoogleTest finds this by argument-dependent lookup and prints the title instead of dumping the
// bytes of the struct.
void PrintTo(const RestoreCase& c, std::ostream* out) {
  *out << c.title;
}

class TapeRestore : public ::testing::TestWithParam<RestoreCase> {};

// DEST starts out with stale contents, so each case can tell an untouched file from a replaced
// one. The archive is written, then damaged, and only then is the tool run.
TEST_P(TapeRestore, WritesDestOnlyWhenTheMemberIsWhole) {
  const RestoreCase& c = GetParam();
  ScratchDir dir;
  const std::string archive = dir / "backup.tar";
  writeArchive(archive, c.format, c.filter, sampleMembers());
  // Cases with {} hold an empty std::function, which must not be called. A failed ASSERT inside a
  // damage function returns only from that function: the failure is recorded, but this test
  // continues.
  if (c.damage) c.damage(archive);
  const std::string dest = dir / "GAME.ZIP";
  writeFile(dest, kStale);

  std::vector<std::string> arguments{"restore"};
  // Only an argument that is exactly "@" is replaced. The table can't name the path itself, since
  // the scratch directory is created for each case.
  for (const std::string& a : c.arguments) arguments.push_back(a == "@" ? dest : a);
  const ProgramResult result = runProgram(toolPath("tape"), arguments, {{"TAPE", archive}});

  EXPECT_EQ(result.status, c.status) << result.err;
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing 50000 random bytes, which
  // EXPECT_EQ would do.
  EXPECT_TRUE(readFile(dest) == (c.restored.empty() ? kStale : c.restored)) << "contents differ";
  // Nothing left behind beside DEST, whatever happened.
  std::vector<std::string> names = dir.entries();
  // Directory order is unspecified. After sorting by byte value, capital G comes before small b,
  // hence the expected order.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"GAME.ZIP", "backup.tar"}));
  if (c.status != 0) {
    // A failing run must say exactly one line, starting with "tape: ". Lines about waiting times
    // are removed first, because they would upset the count.
    const std::string said = withoutRestoreTimes(result.err);
    EXPECT_EQ(said.rfind("tape: ", 0), 0u) << result.err;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << result.err;
  }
}

// Expected statuses are 0 for a whole member, 3 for a name that matches no file member, and 5 for
// data that ends early. Requested names differ from the stored ones in case, slashes and the
// leading "./", so the successful rows also test name matching.
const RestoreCase kRestoreCases[] = {
    {"UstarBackslashName",
     ArchiveFormat::ustar,
     ArchiveFilter::none,
     {"\\GAME.ZIP", "@"},
     0,
     kGame,
     {}},
    {"PaxAnyCaseVerified",
     ArchiveFormat::pax,
     ArchiveFilter::none,
     {"game.zip", "@", "/v=1"},
     0,
     kGame,
     {}},
    {"PaxLongPath",
     ArchiveFormat::pax,
     ArchiveFilter::none,
     {"\\" + std::string(120, 'D') + "\\LONG.NAME.ZIP", "@"},
     0,
     "long\n",
     {}},
    {"GnuTar",
     ArchiveFormat::gnutar,
     ArchiveFilter::none,
     {"/GAME.ZIP", "@", "/V=1"},
     0,
     kGame,
     {}},
    {"Cpio",
     ArchiveFormat::cpioNewc,
     ArchiveFilter::none,
     {"\\DOCS\\README.TXT", "@"},
     0,
     "read me\n",
     {}},
    {"GzipTar",
     ArchiveFormat::ustar,
     ArchiveFilter::gzip,
     {"\\GAME.ZIP", "@", "/v=1"},
     0,
     kGame,
     {}},
    {"MissingMember", ArchiveFormat::ustar, ArchiveFilter::none, {"\\NOPE.ZIP", "@"}, 3, "", {}},
    {"DirectoryIsNoMember", ArchiveFormat::ustar, ArchiveFilter::none, {"\\DOCS", "@"}, 3, "", {}},
    {"TruncatedMidMember",
     ArchiveFormat::ustar,
     ArchiveFilter::none,
     {"\\GAME.ZIP", "@"},
     5,
     "",
     truncateMidGame},
    {"TruncatedGzip",
     ArchiveFormat::ustar,
     ArchiveFilter::gzip,
     {"\\GAME.ZIP", "@"},
     5,
     "",
     [](const std::string& path) {
       // Compressed data can't be searched for the member, so the cut goes by size. Random bytes
       // hardly shrink: filler and game take about 12345 + 50000 = 62345 bytes, and three quarters
       // is about 46750, past the filler and inside ./Game.Zip.
       struct stat info {};
       stat(path.c_str(), &info);
       ASSERT_EQ(truncate(path.c_str(), info.st_size * 3 / 4), 0);
     }},
    {"DamagedHeaderBeforeIsSkipped",
     ArchiveFormat::ustar,
     ArchiveFilter::none,
     {"\\GAME.ZIP", "@", "/v=1"},
     0,
     kGame,
     damageFillerHeader},
};

// The titles become part of the test names, so they must be unique and contain only letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Cases, TapeRestore, ::testing::ValuesIn(kRestoreCases),
                         [](const auto& info) { return std::string(info.param.title); });

TEST(TapeRestoreEdges, EmptyMemberRestoresAsEmptyFile) {
  ScratchDir dir;
  writeArchive(dir / "a.tar", ArchiveFormat::ustar, ArchiveFilter::none, sampleMembers());
  const ProgramResult result = runProgram(
      toolPath("tape"), {"restore", "\\EMPTY.TXT", dir / "e", "/v=1"}, {{"TAPE", dir / "a.tar"}});
  EXPECT_EQ(result.status, 0) << result.err;
  // DEST does not exist beforehand, so success has to create it even though there are no bytes to
  // write.
  EXPECT_TRUE(fileExists(dir / "e"));
  EXPECT_EQ(readFile(dir / "e"), "");
}

// A tar hard link carries no data: restoring it as an empty file would report success with the
// contents lost. The data comes from the member it links to.
TEST(TapeRestoreEdges, HardLinkRestoresItsTargetsData) {
  ScratchDir dir;
  std::vector<Member> members = sampleMembers();
  // The link is appended after ./Game.Zip, so its target lies earlier in the archive.
  members.push_back({"./alias.zip", "", 1600000000, false, "./Game.Zip"});
  for (const ArchiveFormat format : {ArchiveFormat::ustar, ArchiveFormat::pax}) {
    writeArchive(dir / "a.tar", format, ArchiveFilter::none, members);
    // Each format is tried without and then with a prior "index" run, so both ways must follow the
    // link to the data.
    for (const bool catalogued : {false, true}) {
      if (catalogued) {
        ASSERT_EQ(runProgram(toolPath("tape"), {"index"}, {{"TAPE", dir / "a.tar"}}).status, 0);
      }
      const ProgramResult result =
          runProgram(toolPath("tape"), {"restore", "\\ALIAS.ZIP", dir / "out", "/v=1"},
                     {{"TAPE", dir / "a.tar"}});
      EXPECT_EQ(result.status, 0) << result.err;
      EXPECT_TRUE(readFile(dir / "out") == kGame) << "contents differ";
      // Removing the output keeps one pass from succeeding on the file of the pass before.
      // Removing the index lets the next format start without one; where none exists, unlink
      // merely fails.
      unlink((dir / "out").c_str());
      unlink((dir / "a.tar.idx").c_str());
    }
  }
}

TEST(TapeRestoreEdges, MissingTapeOrDestinationDirectory) {
  ScratchDir dir;
  writeArchive(dir / "a.tar", ArchiveFormat::ustar, ArchiveFilter::none, sampleMembers());
  // The archive itself is absent, so the member name is irrelevant and the status is 4. Below, the
  // tape is good but DEST's directory is absent, which gives 6.
  EXPECT_EQ(runProgram(toolPath("tape"), {"restore", "x", dir / "d"}, {{"TAPE", dir / "none.tar"}})
                .status,
            4);
  EXPECT_EQ(runProgram(toolPath("tape"), {"restore", "\\GAME.ZIP", dir / "no/such/dir"},
                       {{"TAPE", dir / "a.tar"}})
                .status,
            6);
}

// Write failures: the destination's file system refuses the data part-way.
class TapeWriteFailure : public ::testing::Test {
 protected:
  void SetUp() override {
    writeArchive(source_ / "a.tar", ArchiveFormat::ustar, ArchiveFilter::none, sampleMembers());
  }
  // GoogleTest builds a new fixture for each test, so every test gets its own directory and
  // archive.
  ScratchDir source_;
};

TEST_F(TapeWriteFailure, FileSizeLimitLeavesNothing) {
  const std::string dest = source_ / "GAME.ZIP";
  writeFile(dest, kStale);
  const ProgramResult result = runProgram(toolPath("tape"), {"restore", "\\GAME.ZIP", dest},
                                          {{"TAPE", source_ / "a.tar"}}, [] {
                                            // The limit of 20000 bytes is below the member's
                                            // 50000, so writing stops part-way. Resource limits
                                            // survive exec and therefore hold for the tool. A
                                            // write beyond the limit raises SIGXFSZ, or fails with
                                            // EFBIG if that signal is ignored.
                                            const rlimit limit{20000, 20000};
                                            setrlimit(RLIMIT_FSIZE, &limit);
                                          });
  EXPECT_EQ(result.status, 6) << result.err;
  EXPECT_EQ(readFile(dest), kStale);
  EXPECT_EQ(source_.entries().size(), 2u);  // the archive and DEST
}

TEST_F(TapeWriteFailure, FullDiskLeavesNothing) {
  ScratchDir mountPoint;
  // 32k is 32768 bytes, too small for the 50000-byte member. Mounting needs privileges, so the
  // test is skipped where it is refused.
  if (mount("tmpfs", mountPoint.path().c_str(), "tmpfs", 0, "size=32k") != 0) {
    GTEST_SKIP() << "cannot mount a small tmpfs here";
  }
  const std::string dest = mountPoint / "GAME.ZIP";
  writeFile(dest, kStale);
  const ProgramResult result =
      runProgram(toolPath("tape"), {"restore", "\\GAME.ZIP", dest}, {{"TAPE", source_ / "a.tar"}});
  // A full file system is told apart from other write failures: 7 here, against 6 for the size
  // limit.
  EXPECT_EQ(result.status, 7) << result.err;
  EXPECT_EQ(readFile(dest), kStale);
  EXPECT_EQ(mountPoint.entries(), std::vector<std::string>{"GAME.ZIP"});
  // The mount must go before mountPoint's destructor tries to delete the directory. The checks
  // above are EXPECTs so that a failure still reaches this line; an ASSERT would return early and
  // leave the tmpfs mounted.
  umount(mountPoint.path().c_str());
}

TEST(TapeLocking, SecondRestoreWaitsForTheFirst) {
  ScratchDir dir;
  const std::string archive = dir / "a.tar";
  writeArchive(archive, ArchiveFormat::ustar, ArchiveFilter::none, sampleMembers());
  // Any reader may lock the archive itself; that must not hold a restore.
  const int reader = open(archive.c_str(), O_RDONLY | O_CLOEXEC);
  // This lock is kept until the restore has finished, so a restore that waited for it would never
  // end.
  ASSERT_EQ(flock(reader, LOCK_EX), 0);
  auto held = holdTape(archive);

  RunningProgram restore = startProgram(
      toolPath("tape"), {"restore", "\\GAME.ZIP", dir / "GAME.ZIP"}, {{"TAPE", archive}});
  // Waiting for the message shows that the restore has reached the lock, so the checks below need
  // no sleep. If the tool exits without waiting, end of file ends the read and the test fails
  // instead of hanging.
  const std::string said = readErrUntil(restore, "waiting for");
  EXPECT_NE(said.find("waiting for"), std::string::npos) << said;
  int status = 0;
  // With WNOHANG, 0 means the child is still running. Had it exited, this call would have reaped
  // it.
  EXPECT_EQ(waitpid(restore.pid, &status, WNOHANG), 0) << "finished while the tape was locked";
  EXPECT_FALSE(fileExists(dir / "GAME.ZIP"));

  // Releasing the tape lock lets the restore proceed, so this must come before finishProgram,
  // which blocks until the child exits.
  held.reset();
  EXPECT_EQ(finishProgram(restore), 0);
  close(reader);
  EXPECT_TRUE(readFile(dir / "GAME.ZIP") == kGame) << "contents differ";
}

}  // namespace
}  // namespace quorvine::tooltest
