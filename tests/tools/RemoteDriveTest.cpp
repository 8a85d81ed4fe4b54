// A tape of several archives in a drive on "another machine": a small remote tape server that
// plays a drive with file marks (tape file F, record R is the file F/R of its directory) stands
// behind the stand-in for ssh, so that tape's drive operations over the protocol (MTREW,
// MTFSF, MTFSR as "I" requests) are seen and counted.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/tools/TapeQueueFiles.h"
#include "tests/tools/ToolTestSupport.h"

namespace quorvine::tooltest {
namespace {

constexpr std::size_t kRecord = 10240;

// The drive, in the protocol as tar's rmt speaks it, Linux operation numbers (6 MTREW, 1 MTFSF,
// 3 MTFSR, 8 MTNOP) and st's movements: a read at a file mark returns 0 and passes it, MTFSR into a
// mark fails past it, and beyond the last tape file is blank tape (EIO).
const char* const kDriveServer = R"sh(#!/bin/sh
d="$1"; f=1; r=0
fail() { printf 'E5\nInput/output error\n'; }
while read -r line; do
  case "$line" in
    O*) read -r flags; f=1; r=0; printf 'A0\n' ;;
    C*) printf 'A0\n' ;;
    R*) echo R >> "$d/ops.log"
        if [ ! -d "$d/$f" ]; then fail
        elif [ -f "$d/$f/$r" ]; then printf 'A%d\n' "$(wc -c < "$d/$f/$r")"; cat "$d/$f/$r"; r=$((r+1))
        else printf 'A0\n'; f=$((f+1)); r=0; fi ;;
    I*) op=${line#I}; read -r n; echo "I$op $n" >> "$d/ops.log"
        case $op in
          6) f=1; r=0; printf 'A0\n' ;;
          8) printf 'A0\n' ;;
          1) i=0; while [ $i -lt "$n" ] && [ -d "$d/$f" ]; do f=$((f+1)); r=0; i=$((i+1)); done
             if [ $i -eq "$n" ]; then printf 'A0\n'; else fail; fi ;;
          3) if [ -f "$d/$f/$((r+n-1))" ]; then r=$((r+n)); printf 'A0\n'
             else f=$((f+1)); r=0; fail; fi ;;
          *) printf 'E22\nInvalid argument\n' ;;
        esac ;;
    L*) read -r x; printf 'E29\nIllegal seek\n' ;;
    *) printf 'E22\nGarbage command\n'; exit 1 ;;
  esac
done
)sh";

std::size_t countOf(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

std::string nightName(unsigned n) {
  return "NIGHT" + std::to_string(n) + ".BIN";
}
std::string nightData(unsigned n) {
  return randomBytes(20000 + n * 1000, n);
}

class RemoteDrive : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string drive = dir_ / "drive";
    mkdir(drive.c_str(), 0755);
    for (unsigned n = 1; n <= 3; ++n) {
      const std::string archive = dir_ / "night.tar";
      writeArchive(
          archive, ArchiveFormat::ustar, ArchiveFilter::none,
          {{"./filler.bin", randomBytes(40000, 10 + n)}, {"./" + nightName(n), nightData(n)}});
      const std::string bytes = readFile(archive);
      const std::string file = drive + "/" + std::to_string(n);
      mkdir(file.c_str(), 0755);
      for (std::size_t at = 0, record = 0; at < bytes.size(); at += kRecord, ++record) {
        writeFile(file + "/" + std::to_string(record), bytes.substr(at, kRecord));
      }
    }
    writeFile(dir_ / "drive-server", kDriveServer);
    chmod((dir_ / "drive-server").c_str(), 0755);
    writeFile(dir_ / "ssh-standin",
              "#!/bin/sh\n# Stands in for ssh: ignores the host, runs the drive's server.\n"
              "exec '" +
                  (dir_ / "drive-server") + "' '" + drive + "'\n");
    chmod((dir_ / "ssh-standin").c_str(), 0755);
  }

  void TearDown() override { EXPECT_EQ(queueFilesOf(tapeName()), std::vector<std::string>{}); }

  ProgramResult tape(const std::vector<std::string>& arguments, Environment more = {}) {
    Environment environment{
        {"TAPE", tapeName()}, {"RSH", dir_ / "ssh-standin"}, {"TAPE_INDEX", dir_ / "tape.idx"}};
    for (const auto& [name, value] : more) environment[name] = value;
    unlink((dir_ / "drive/ops.log").c_str());
    return runProgram(toolPath("tape"), arguments, environment);
  }

  // Named after the scratch directory, so that runs of other tests do not share its lock.
  std::string tapeName() const { return "backup:" + (dir_ / "nst0"); }

  // The drive operations of the last run from its last rewind on, reads as "R".
  std::string lastApproach() const {
    const std::string ops = readFile(dir_ / "drive/ops.log");
    const auto rewind = ops.rfind("I6 1\n");
    return rewind == std::string::npos ? ops : ops.substr(rewind);
  }

  ScratchDir dir_;
};

TEST_F(RemoteDrive, TapeFileSpacesOverFileMarksThere) {
  const ProgramResult result = tape({"-f", "2", "restore", "\\NIGHT2.BIN", dir_ / "out"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(readFile(dir_ / "out") == nightData(2)) << "contents differ";
  // However often it goes back, it goes to the second tape file.
  const std::string ops = readFile(dir_ / "drive/ops.log");
  EXPECT_EQ(countOf(ops, "I6 1\n"), countOf(ops, "I6 1\nI1 1\n")) << ops;
  EXPECT_EQ(countOf(ops, "I1 "), countOf(ops, "I1 1\n")) << ops;
  EXPECT_GE(countOf(ops, "I6 1\n"), 1u) << ops;

  const ProgramResult listed = tape({"list"}, {{"TAPE_FILE", "3"}});
  EXPECT_NE(listed.out.find(nightName(3)), std::string::npos) << listed.out;
  EXPECT_EQ(listed.out.find(nightName(1)), std::string::npos) << listed.out;
}

TEST_F(RemoteDrive, CatalogueOfEveryArchiveSpacesStraightToTheMember) {
  const ProgramResult index = tape({"index", "--all"});
  EXPECT_EQ(index.status, 0) << index.err;
  EXPECT_EQ(index.err, "tape: indexed 3 archives on " + tapeName() + " into " +
                           (dir_ / "tape.idx") + ": 6 members, 6 can be asked for\n");
  const ProgramResult result = tape({"restore", "\\NIGHT3.BIN", dir_ / "out", "/v=1"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.err.find("through the catalogue"), std::string::npos) << result.err;
  EXPECT_TRUE(readFile(dir_ / "out") == nightData(3)) << "contents differ";
  // Rewind, two file marks, the four records before the member's header (the filler's header
  // and 40,000 bytes end at 40,960), then the member's three records only.
  const std::string approach = lastApproach();
  EXPECT_EQ(approach, "I6 1\nI1 2\nI3 4\nR\nR\nR\n");
}

TEST_F(RemoteDrive, TapeFilePastTheEndFails) {
  const ProgramResult result = tape({"-f", "5", "restore", "\\NIGHT1.BIN", dir_ / "out"});
  EXPECT_EQ(result.status, 4) << result.err;
  EXPECT_EQ(withoutRestoreTimes(result.err), "tape: cannot space over file marks on the tape " + tapeName() +
                            ": /etc/rmt on backup refused tape operation 1 (I): Input/output "
                            "error (errno 5) (tape file 5 may lie past the last archive on the "
                            "tape)\n");
  EXPECT_FALSE(fileExists(dir_ / "out"));
}

}  // namespace
}  // namespace quorvine::tooltest
