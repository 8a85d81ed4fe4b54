// tape against archives as sysops make them, with GNU tar, GNU cpio and bsdtar: updated
// archives, damage, rotated tapes, checksummed formats, the published list.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "tests/tools/TapeQueueFiles.h"
#include "tests/tools/ToolTestSupport.h"
#include "tools/tape/TapeQueue.h"

namespace quorvine::tooltest {
namespace {

constexpr std::time_t kOld = 1600000000;  // 2020-09-13 12:26:40 UTC
constexpr std::time_t kNew = 1700000000;  // 2023-11-14 22:13:20 UTC

// Runs a shell command in `dir`; the test fails when it does.
void shell(const std::string& dir, const std::string& command) {
  const std::string line = "cd '" + dir + "' && " + command;
  ASSERT_EQ(std::system(line.c_str()), 0) << line;
}

void putFile(const std::string& path, const std::string& bytes, std::time_t mtime) {
  writeFile(path, bytes);
  const timespec times[2] = {{mtime, 0}, {mtime, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

std::time_t modificationTime(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0);
  return info.st_mtim.tv_sec;
}

class RealArchive : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(mkdir(src_.c_str(), 0755), 0); }

  ProgramResult tape(const std::vector<std::string>& arguments, Environment extra = {}) {
    extra.emplace("TAPE", archive_);
    extra.emplace("TZ", "UTC");
    return runProgram(toolPath("tape"), arguments, extra);
  }
  ProgramResult restore(const std::string& name, Environment extra = {}) {
    return tape({"restore", name, dest_, "/v=1"}, std::move(extra));
  }

  ScratchDir dir_;
  std::string src_ = dir_ / "src";
  std::string archive_ = dir_ / "backup.tar";
  std::string dest_ = dir_ / "OUT.DAT";
};

// A sparse member comes back whole, its holes as zeros, at the start, the middle and the end,
// in GNU tar's own sparse format and in pax's, by scan and through the catalogue alike.
TEST_F(RealArchive, SparseMemberComesBackWithItsHolesAsZeros) {
  const std::string piece = randomBytes(70000, 3);
  std::string whole(3 * 1024 * 1024 + 12345, '\0');
  whole.replace(1024 * 1024, piece.size(), piece);
  whole.replace(2 * 1024 * 1024 + 4096, piece.size(), piece);
  for (const std::string format : {"gnu", "pax"}) {
    SCOPED_TRACE(format);
    const std::string sparse = src_ + "/SPARSE.DAT";
    const int fd = open(sparse.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(whole.size())), 0);
    for (const off_t at : {off_t{1024 * 1024}, off_t{2 * 1024 * 1024 + 4096}}) {
      ASSERT_EQ(pwrite(fd, piece.data(), piece.size(), at), static_cast<ssize_t>(piece.size()));
    }
    close(fd);
    shell(dir_.path(), "rm -f backup.tar backup.tar.idx && tar --sparse --format=" + format +
                           " -cf backup.tar -C src SPARSE.DAT");
    const ProgramResult scanned = restore("\\SPARSE.DAT");
    EXPECT_EQ(scanned.status, 0) << scanned.err;
    EXPECT_TRUE(readFile(dest_) == whole) << "not the sparse file's bytes";

    ASSERT_EQ(tape({"index"}).status, 0);
    unlink(dest_.c_str());
    const ProgramResult catalogued = restore("\\SPARSE.DAT");
    EXPECT_EQ(catalogued.status, 0) << catalogued.err;
    EXPECT_NE(catalogued.err.find("through the catalogue"), std::string::npos) << catalogued.err;
    EXPECT_TRUE(readFile(dest_) == whole) << "not the sparse file's bytes";
    unlink(dest_.c_str());
  }
}

// tar -u appends the new copy; tar extracts both in turn and leaves the last.
TEST_F(RealArchive, UpdatedNameGivesTheNewCopyByScanAndCatalogue) {
  const std::string oldCopy = randomBytes(30000, 1);
  const std::string newCopy = randomBytes(45000, 2);
  putFile(src_ + "/GAME.ZIP", oldCopy, kOld);
  putFile(src_ + "/OTHER.TXT", "other\n", kOld);
  shell(dir_.path(), "tar -cf backup.tar -C src GAME.ZIP OTHER.TXT");
  putFile(src_ + "/GAME.ZIP", newCopy, kNew);
  shell(dir_.path(), "tar -uf backup.tar -C src GAME.ZIP");

  const ProgramResult scanned = restore("\\GAME.ZIP");
  EXPECT_EQ(scanned.status, 0) << scanned.err;
  EXPECT_TRUE(readFile(dest_) == newCopy) << "not the new copy";
  EXPECT_EQ(modificationTime(dest_), kNew);

  ASSERT_EQ(tape({"index"}).status, 0);
  unlink(dest_.c_str());
  const ProgramResult catalogued = restore("\\GAME.ZIP");
  EXPECT_EQ(catalogued.status, 0) << catalogued.err;
  EXPECT_NE(catalogued.err.find("through the catalogue"), std::string::npos) << catalogued.err;
  EXPECT_TRUE(readFile(dest_) == newCopy) << "not the new copy";
  EXPECT_EQ(modificationTime(dest_), kNew);

  EXPECT_EQ(tape({"list"}).out,
            "Name        Size  Date\r\n"
            "GAME.ZIP   45000  2023-11-14 22:13\r\n"
            "OTHER.TXT      6  2020-09-13 12:26\r\n");
}

TEST_F(RealArchive, DamagedHeaderBeforeTheMemberIsSkippedAndReported) {
  const std::string game = randomBytes(40000, 3);
  putFile(src_ + "/FIRST.TXT", "first\n", kOld);
  putFile(src_ + "/FILLER.BIN", randomBytes(25000, 4), kOld);
  putFile(src_ + "/GAME.ZIP", game, kOld);
  shell(dir_.path(), "tar -cf backup.tar -C src FIRST.TXT FILLER.BIN GAME.ZIP");
  std::string bytes = readFile(archive_);
  bytes[1024 + 148] ^= 0x11;  // FILLER.BIN's header checksum no longer fits
  writeFile(archive_, bytes);

  const ProgramResult result = restore("\\GAME.ZIP");
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(readFile(dest_) == game) << "contents differ";
  EXPECT_EQ(withoutRestoreTimes(result.err),
            "tape: " + archive_ +
                " is damaged at byte 1024 (Damaged tar archive); skipped to the next "
                "good header, at byte 26624\n"
                "tape: restored \\GAME.ZIP (40000 bytes) to " +
                dest_ + ", verified\n");
  // GNU tar recovers the same member from the same archive.
  shell(dir_.path(),
        "mkdir x && tar -xf backup.tar -C x GAME.ZIP 2>/dev/null; cmp x/GAME.ZIP " + dest_);
}

// The first header damaged (its checksum field overwritten): no format is recognised at the
// start, and tar searches on for the next good header; so does tape, by scan, in its index and
// through the catalogue, plain or compressed. What it restores is what GNU tar extracts.
TEST_F(RealArchive, DamagedFirstHeaderIsSkippedAsTarSkipsIt) {
  const std::string game = randomBytes(40000, 5);
  putFile(src_ + "/FIRST.TXT", "first\n", kOld);
  putFile(src_ + "/GAME.ZIP", game, kOld);
  struct Case {
    const char* title;
    const char* compress;  // the command that compresses backup.tar, or nothing
    std::string archive;
    bool positioned;  // the catalogue goes straight to the member
  };
  const Case cases[] = {
      {"plain", nullptr, dir_ / "backup.tar", true},
      {"gzip", "gzip -n backup.tar", dir_ / "backup.tar.gz", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    shell(dir_.path(),
          "rm -rf x backup.tar* && tar --format=ustar -cf backup.tar -C src "
          "FIRST.TXT GAME.ZIP && printf XXXXXXXX | dd of=backup.tar bs=1 seek=148 "
          "conv=notrunc status=none");
    if (c.compress != nullptr) shell(dir_.path(), c.compress);
    // GNU tar: "This does not look like a tar archive", "Skipping to next header", GAME.ZIP.
    shell(dir_.path(), "mkdir x && { tar -xf " + c.archive + " -C x 2>/dev/null; true; }");
    ASSERT_TRUE(readFile(dir_ / "x/GAME.ZIP") == game) << "GNU tar did not skip the header";
    EXPECT_FALSE(fileExists(dir_ / "x/FIRST.TXT"));

    const std::string damage = "tape: " + c.archive +
                               " is damaged at byte 0 (Unrecognized archive format); skipped to "
                               "the next good header, at byte 1024\n";
    const Environment on{{"TAPE", c.archive}};
    const ProgramResult scanned = restore("\\GAME.ZIP", on);
    EXPECT_EQ(scanned.status, 0) << scanned.err;
    EXPECT_EQ(scanned.err.rfind(damage, 0), 0u) << scanned.err;
    EXPECT_TRUE(readFile(dest_) == readFile(dir_ / "x/GAME.ZIP")) << "contents differ";

    // The errors file the door names takes the same lines.
    const std::string errors = dir_ / "quorvine.err";
    const ProgramResult indexed =
        tape({"index"}, {{"TAPE", c.archive}, {"QUORVINE_ERRORS", errors}});
    EXPECT_EQ(indexed.status, 0) << readFile(errors);
    EXPECT_EQ(withoutRestoreTimes(indexed.err), "");
    EXPECT_EQ(errorFileTexts(readFile(errors)).rfind(damage, 0), 0u) << readFile(errors);
    unlink(errors.c_str());
    unlink(dest_.c_str());
    const ProgramResult catalogued = restore("\\GAME.ZIP", on);
    EXPECT_EQ(catalogued.status, 0) << catalogued.err;
    EXPECT_EQ(catalogued.err.find("through the catalogue") != std::string::npos, c.positioned)
        << catalogued.err;
    EXPECT_TRUE(readFile(dest_) == game) << "contents differ";
    const ProgramResult listed = tape({"list"}, on);
    EXPECT_NE(listed.out.find("GAME.ZIP"), std::string::npos) << listed.out;
    EXPECT_EQ(listed.out.find("FIRST.TXT"), std::string::npos) << listed.out;
    unlink(dest_.c_str());
    unlink((c.archive + ".idx").c_str());
  }
}

// Bytes that hold no tar header anywhere are still no archive: the search ends at the end.
TEST_F(RealArchive, NoGoodHeaderAnywhereIsDamage) {
  writeFile(archive_, randomBytes(20000, 6));
  const ProgramResult result = restore("\\GAME.ZIP");
  EXPECT_EQ(result.status, 5) << result.err;
  EXPECT_EQ(withoutRestoreTimes(result.err),
            "tape: " + archive_ +
                " is damaged at byte 0 (Unrecognized archive format); no good header "
                "follows\n"
                "tape: " +
                archive_ + " is damaged or truncated (opening): Unrecognized archive format\n");
  EXPECT_FALSE(fileExists(dest_));
}

// Two tapes of one file area written a week apart: same size, same date, the same first
// 64 KiB, different members. The catalogue of one must never hide a member of the other.
class RotatedTapes : public RealArchive {
 protected:
  // Writes the archive with `middle` between a shared head and the given last member.
  void writeTape(const std::string& middle, const std::string& last, unsigned tailSeed = 7) {
    shell(src_, "rm -f *");
    putFile(src_ + "/HEAD.BIN", head_, kOld);
    putFile(src_ + "/" + middle, middleData_, kOld);
    putFile(src_ + "/" + last, randomBytes(90000, tailSeed), kOld);
    shell(dir_.path(), "tar -cf backup.tar -C src HEAD.BIN " + middle + " " + last);
    const timespec times[2] = {{kOld, 0}, {kOld, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, archive_.c_str(), times, 0), 0);
  }
  const std::string head_ = randomBytes(70000, 5);
  const std::string middleData_ = randomBytes(20000, 6);
};

TEST_F(RotatedTapes, SameEndsDifferentMiddleIsFoundByScan) {
  writeTape("WEEK01.DAT", "LAST.BIN");
  ASSERT_EQ(tape({"index"}).status, 0);
  writeTape("WEEK02.DAT", "LAST.BIN");  // same length of name, so every offset matches

  const ProgramResult present = restore("\\WEEK02.DAT");
  EXPECT_EQ(present.status, 0) << present.err;
  EXPECT_TRUE(readFile(dest_) == middleData_) << "contents differ";
  EXPECT_NE(present.err.find("WEEK02.DAT is not in the catalogue"), std::string::npos)
      << present.err;

  const ProgramResult gone = restore("\\WEEK01.DAT");
  EXPECT_EQ(gone.status, 3) << gone.err;
  EXPECT_NE(gone.err.find("WEEK01.DAT was not at its catalogued place"), std::string::npos)
      << gone.err;
}

TEST_F(RotatedTapes, DifferentEndIsToldApart) {
  writeTape("WEEK01.DAT", "LAST.BIN", 7);
  ASSERT_EQ(tape({"index"}).status, 0);
  writeTape("WEEK01.DAT", "LAST.BIN", 8);

  const ProgramResult result = restore("\\LAST.BIN");
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(readFile(dest_) == randomBytes(90000, 8)) << "contents differ";
  EXPECT_NE(result.err.find("no longer matches"), std::string::npos) << result.err;
}

// Formats that carry a checksum of each member: one flipped data byte is refused.
struct ChecksumCase {
  const char* title;
  const char* make;  // shell command run in the scratch directory, GAME.ZIP in src/
  int refusedStatus;
};

void PrintTo(const ChecksumCase& c, std::ostream* out) {
  *out << c.title;
}

class ChecksummedFormat : public RealArchive, public ::testing::WithParamInterface<ChecksumCase> {};

TEST_P(ChecksummedFormat, FlippedDataByteIsRefused) {
  const std::string game = randomBytes(30000, 8);
  putFile(src_ + "/GAME.ZIP", game, kOld);
  shell(dir_.path(), GetParam().make);
  const std::string whole = readFile(archive_);

  const ProgramResult good = restore("\\GAME.ZIP");
  EXPECT_EQ(good.status, 0) << good.err;
  EXPECT_TRUE(readFile(dest_) == game) << "contents differ";
  unlink(dest_.c_str());

  std::string flipped = whole;
  flipped[whole.find(game.substr(0, 64)) + 12345] ^= 0x01;
  writeFile(archive_, flipped);
  const ProgramResult bad = restore("\\GAME.ZIP");
  EXPECT_EQ(bad.status, GetParam().refusedStatus) << bad.err;
  EXPECT_FALSE(fileExists(dest_));
  EXPECT_EQ(dir_.entries().size(), 2u) << "a temporary file was left";  // src, archive
}

INSTANTIATE_TEST_SUITE_P(
    Formats, ChecksummedFormat,
    ::testing::Values(
        // GNU cpio's "crc" format (070702): a sum of the data bytes that libarchive leaves
        // unchecked, so tape checks it.
        ChecksumCase{"CpioCrc", "cd src && echo GAME.ZIP | cpio -o -H crc --quiet > ../backup.tar",
                     8},
        // Zip's CRC-32, which libarchive checks itself.
        ChecksumCase{"ZipStored",
                     "bsdtar -cf backup.tar --format zip --options zip:compression=store -C src "
                     "GAME.ZIP",
                     5}),
    [](const auto& info) { return std::string(info.param.title); });

// A member in a directory is listed by its last component, as a caller asks for it.
TEST_F(RealArchive, ListShowsOnlyRestorableNamesInKeptColumns) {
  const std::string longName = std::string(146, 'L') + ".ZIP";
  ASSERT_EQ(mkdir((src_ + "/docs").c_str(), 0755), 0);
  putFile(src_ + "/docs/README.TXT", "read me\n", kOld);
  putFile(src_ + "/SHORT", "short\n", kOld);
  putFile(src_ + "/WITH BLANK.ZIP", "blank\n", kOld);
  putFile(src_ + "/GAME.ZIP", std::string(123456, 'g'), kNew);
  ASSERT_EQ(link((src_ + "/GAME.ZIP").c_str(), (src_ + "/LINKED.ZIP").c_str()), 0);
  putFile(src_ + "/" + longName, "long\n", kOld);
  shell(dir_.path(),
        "tar -cf backup.tar -C src docs SHORT 'WITH BLANK.ZIP' GAME.ZIP LINKED.ZIP " + longName);

  const ProgramResult result = tape({"list"});
  EXPECT_EQ(result.status, 0) << result.err;
  const std::string column(40, ' ');
  EXPECT_EQ(result.out, "Name" + std::string(36, ' ') + "    Size  Date\r\n" + "README.TXT" +
                            std::string(30, ' ') + "       8  2020-09-13 12:26\r\n" + "GAME.ZIP" +
                            std::string(32, ' ') + "  123456  2023-11-14 22:13\r\n" + "LINKED.ZIP" +
                            std::string(30, ' ') + "  123456  2023-11-14 22:13\r\n" + longName +
                            "\r\n" + column + "       5  2020-09-13 12:26\r\n");
  // The link restores as the data it shares.
  const ProgramResult linked = restore("\\LINKED.ZIP");
  EXPECT_EQ(linked.status, 0) << linked.err;
  EXPECT_EQ(readFile(dest_), std::string(123456, 'g'));
}

// Another run (of any account) at the tape makes a restore wait, say so, and give up after
// TAPE_WAIT seconds.
TEST_F(RealArchive, HeldTapeEndsInTapeBusy) {
  putFile(src_ + "/GAME.ZIP", "game\n", kOld);
  shell(dir_.path(), "tar -cf backup.tar -C src GAME.ZIP");
  auto held = holdTape(archive_);
  const ProgramResult result =
      runProgram(toolPath("tape"), {"restore", "\\GAME.ZIP", dest_, "/v=1"},
                 {{"TAPE", archive_}, {"TAPE_WAIT", "1"}});
  held.reset();
  EXPECT_EQ(result.status, 9) << result.err;
  EXPECT_EQ(withoutRestoreTimes(result.err),
            "tape: waiting for " + archive_ +
                ": 1 run before this one\n"
                "tape: tape busy: " +
                archive_ + " still had 1 run before this one after 1 s (TAPE_WAIT)\n");
  EXPECT_FALSE(fileExists(dest_));
  EXPECT_EQ(queueFilesOf(archive_), std::vector<std::string>{});
}

TEST_F(RealArchive, MessagesGoToTheErrorFileWhenItIsNamed) {
  putFile(src_ + "/GAME.ZIP", "game\n", kOld);
  shell(dir_.path(), "tar -cf backup.tar -C src GAME.ZIP");
  const std::string errors = dir_ / "quorvine.err";
  writeFile(errors, "earlier line\n");
  const ProgramResult result = restore("\\NOPE.ZIP", {{"QUORVINE_ERRORS", errors}});
  EXPECT_EQ(result.status, 3);
  EXPECT_EQ(withoutRestoreTimes(result.err), "");
  const std::string written = errorFileTexts(readFile(errors));
  EXPECT_EQ(withoutRestoreTimes(written),
            "earlier line\ntape: \\NOPE.ZIP is not on the tape " + archive_ + "\n");
  // The restore's own line comes after its outcome: how long it waited, how long it took.
  EXPECT_NE(written.find("\ntape: NOPE.ZIP: waited 0."), std::string::npos) << written;
  EXPECT_EQ(written.back(), '\n');
}

// What may stand where a regular file is expected, planted by anyone who can write there: each
// is refused at once, and nothing is written through it.
TEST_F(RealArchive, NoRegularFileIsRefusedAtOnce) {
  putFile(src_ + "/GAME.ZIP", "game\n", kOld);
  shell(dir_.path(), "tar -cf backup.tar -C src GAME.ZIP");
  const std::string fifo = dir_ / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string victim = dir_ / "victim";
  writeFile(victim, "not yours\n");
  ASSERT_EQ(symlink(victim.c_str(), (dir_ / "link").c_str()), 0);
  ASSERT_EQ(symlink(archive_.c_str(), (dir_ / "archive-link").c_str()), 0);

  EXPECT_EQ(runProgram(toolPath("tape"), {"restore", "\\GAME.ZIP", dest_}, {{"TAPE", fifo}}).status,
            4);
  EXPECT_EQ(runProgram(toolPath("tape"), {"restore", "\\GAME.ZIP", dest_},
                       {{"TAPE", dir_ / "archive-link"}})
                .status,
            4);
  EXPECT_EQ(
      runProgram(toolPath("tape"), {"restore", "\\GAME.ZIP", "/dev/null"}, {{"TAPE", archive_}})
          .status,
      6);
  for (const std::string& planted : {dir_ / "link", fifo}) {
    const ProgramResult result = tape({"restore", "\\GAME.ZIP", planted});
    EXPECT_EQ(result.status, 6) << planted << ": " << result.err;
  }
  EXPECT_EQ(readFile(victim), "not yours\n");

  // A catalogue that is a symlink (to a catalogue that would do) is not read, and that is said.
  ASSERT_EQ(tape({"index"}, {{"TAPE_INDEX", dir_ / "real.idx"}}).status, 0);
  ASSERT_EQ(symlink((dir_ / "real.idx").c_str(), (archive_ + ".idx").c_str()), 0);
  const ProgramResult linked = restore("\\GAME.ZIP");
  EXPECT_EQ(linked.status, 0) << linked.err;
  EXPECT_EQ(linked.err.find("through the catalogue"), std::string::npos) << linked.err;
  EXPECT_NE(linked.err.find("is a symbolic link, which is not followed; reading the whole archive"),
            std::string::npos)
      << linked.err;
}

TEST(TapeVersion, SaysItsVersion) {
  const ProgramResult result = runProgram(toolPath("tape"), {"--version"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out.rfind("tape (quorvine) ", 0), 0u) << result.out;
}

}  // namespace
}  // namespace quorvine::tooltest
