// The error file's one writer: the line's fields, what the door names for its programs, and
// which files it takes.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "TempDirectory.h"
#include "platform/posix/ErrorFile.h"
#include "tests/support/ErrorFileLines.h"

namespace quorvine {
namespace {

using testing::TempDirectory;

TEST(ErrorFileLine, CarriesTheTimeTheNodeAndTheCallerWithControlBytesShown) {
  // 2027-01-04 10:05:19 in whatever zone the test runs: only the form is compared.
  const std::string line = errorFileLine("tape: GAME.ZIP\x1b[2J is not on the tape", 1799058319,
                                         "/srv/bbs/node1/QUORVINE.CTL", "EVIL\x1b[2J\x07");
  const auto parsed = testsupport::errorFileLines(line);
  ASSERT_EQ(parsed.size(), 1u) << line;
  EXPECT_TRUE(parsed[0].stamped) << line;
  EXPECT_EQ(parsed[0].node, "/srv/bbs/node1/QUORVINE.CTL");
  EXPECT_EQ(parsed[0].caller, "EVIL^[[2J^G");
  EXPECT_EQ(parsed[0].text, "tape: GAME.ZIP^[[2J is not on the tape");
  EXPECT_TRUE(line.ends_with("\n"));
  EXPECT_NE(errorFileLine("x", 0, "", "").find(" [-] [-] x\n"), std::string::npos);
}

// The door names the call for its programs; what reaches their environment is already safe.
TEST(ErrorFile, WritesTheCallTheDoorNamedInTheEnvironment) {
  TempDirectory dir;
  nameNodeForErrorFile("/srv/bbs/node1/QUORVINE.CTL");
  nameCallerForErrorFile("JOHN\r\nQ");
  EXPECT_STREQ(std::getenv(kCallerVariable), "JOHN^M^JQ");
  ErrorFile file;
  ASSERT_TRUE(file.open(dir / "quorvine.err", ErrorFile::Trust::strict));
  EXPECT_TRUE(file.write("dsz: the caller cancelled"));
  nameCallerForErrorFile("");
  EXPECT_EQ(std::getenv(kCallerVariable), nullptr);
  ::unsetenv(kNodeVariable);
  const auto lines = testsupport::errorFileLines(dir.readFile("quorvine.err"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].node, "/srv/bbs/node1/QUORVINE.CTL");
  EXPECT_EQ(lines[0].caller, "JOHN^M^JQ");
  EXPECT_EQ(lines[0].text, "dsz: the caller cancelled");
}

// Where the door chooses the name, anything but a regular file with one name may be a plant:
// it is refused and nothing is written through it. The sysop's own choice is taken as named.
TEST(ErrorFile, TheDoorsChoiceIsARegularFileWithOneName) {
  TempDirectory dir;
  dir.writeFile("OTHERFILE", "the sysop's own\n");
  ASSERT_EQ(::link((dir / "OTHERFILE").c_str(), (dir / "hard.err").c_str()), 0);
  ASSERT_EQ(::symlink((dir / "OTHERFILE").c_str(), (dir / "soft.err").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir / "fifo.err").c_str(), 0600), 0);
  const std::pair<const char*, const char*> refused[] = {
      {"hard.err", "has 2 links (refused)"},
      {"soft.err", "a symbolic link (refused)"},
      {"fifo.err", "not a regular file (refused)"},
  };
  for (const auto& [name, why] : refused) {
    SCOPED_TRACE(name);
    ErrorFile file;
    std::string reason;
    EXPECT_FALSE(file.open(dir / name, ErrorFile::Trust::strict, &reason));
    EXPECT_EQ(reason, dir / name + ": " + why);
    EXPECT_FALSE(file.write("never written"));
  }
  EXPECT_EQ(dir.readFile("OTHERFILE"), "the sysop's own\n");
  ErrorFile named;
  EXPECT_TRUE(named.open(dir / "soft.err", ErrorFile::Trust::named));
}

}  // namespace
}  // namespace quorvine
