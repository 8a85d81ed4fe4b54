// The quorvine-ctl program: a control file is replaced whole or not at all.

#include <dirent.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/Files.h"

namespace {

using testsupport::readFile;
using testsupport::writeFile;

// Drives the built quorvine-ctl program through the shell and checks its exit status, its two
// output streams and the files it leaves. The fixture gives each test its own scratch directory,
// and its run helper captures the output there and reloads it into members the assertions read, so
// these describe the latest run alone. Most tests write a settings file, run the program, then
// inspect the result. The statuses expected are 0 for success, warnings included, 1 for refused
// input or a failed operation, and 2 for wrong usage.
constexpr const char* kSettings =
    "bbsName = NIGHT OWL\n"
    "commPort = COM2:\n"
    "commParams = N,8,1\n"
    "logDir = /var/log/bbs/\n"
    "downloadDir = /srv/dl/\n"
    "driverDir = /usr/libexec/quorvine/\n"
    "tapeDir = /usr/libexec/quorvine/\n"
    "callerDataPath = /srv/bbs/CALLINFO.BBS\n"
    "bbsType = WILDCAT\n"
    "lockedSpeed = NO\n";

class QuorvineCtl : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qctl-XXXXXX";  // short: a field holds 36 bytes
    // mkdtemp overwrites the X's in place, so the pattern has to be a writable array, and dir_ can
    // be set from it only after the call.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::string command = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  // Runs quorvine-ctl with ARGUMENTS (already quoted for the shell); returns its exit status.
  int run(const std::string& arguments) {
    // The arguments go in unquoted so that the shell still parses them; this lets a test pass a
    // "<" redirection as part of them.
    std::string command = std::string(QUORVINE_CTL_PROGRAM) + " " + arguments + " >'" +
                          path("out") + "' 2>'" + path("err") + "'";
    int status = std::system(command.c_str());
    out_ = readFile(path("out"));
    err_ = readFile(path("err"));
    // -1 matches no real exit status, so an abnormal end can't pass for an expected one.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Lists what a test and the program left in the scratch directory. The capture files of run are
  // skipped, and the names are sorted because readdir promises no order.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    DIR* d = opendir(dir_.c_str());
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != ".." && name != "out" && name != "err") names.push_back(name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string dir_;
  std::string out_;
  std::string err_;
};

TEST_F(QuorvineCtl, WritesTheRecordAndShowsItBack) {
  writeFile(path("node.settings"), kSettings);
  ASSERT_EQ(run("-o '" + path("QUORVINE.CTL") + "' '" + path("node.settings") + "'"), 0) << err_;
  // Ten settings, each in a field of 36 bytes, make 360.
  EXPECT_EQ(readFile(path("QUORVINE.CTL")).size(), 360u);

  ASSERT_EQ(run("--show '" + path("QUORVINE.CTL") + "'"), 0) << err_;
  // Names are padded to 16 columns before the "=", so the match depends on the exact run of
  // blanks.
  EXPECT_NE(out_.find("bbsName         = NIGHT OWL\n"), std::string::npos) << out_;
  EXPECT_NE(out_.find("lockedSpeed     = NO\n"), std::string::npos) << out_;
}

TEST_F(QuorvineCtl, ReadsSettingsFromStandardInput) {
  writeFile(path("node.settings"), kSettings);
  ASSERT_EQ(run("-o '" + path("door.ctl") + "' < '" + path("node.settings") + "'"), 0) << err_;
  // commPort is the second setting, so its field starts at byte 36.
  EXPECT_EQ(readFile(path("door.ctl")).substr(36, 5), "COM2:");
}

TEST_F(QuorvineCtl, RefusedSettingsLeaveTheOldControlFileAndNoLeftovers) {
  // The old file has the full record size but recognisable content, so even a partial overwrite
  // shows in the comparison below.
  const std::string old = std::string(360, 'x');
  writeFile(path("QUORVINE.CTL"), old);
  writeFile(path("bad.settings"), std::string(kSettings) + "bbsName = TWICE\n");
  EXPECT_EQ(run("-o '" + path("QUORVINE.CTL") + "' '" + path("bad.settings") + "'"), 1);
  EXPECT_NE(err_.find("line 11: \"bbsName\" given twice"), std::string::npos) << err_;
  EXPECT_NE(err_.find("nothing written"), std::string::npos) << err_;
  EXPECT_EQ(readFile(path("QUORVINE.CTL")), old);
  // An exact listing also catches a temporary file left beside the target.
  EXPECT_EQ(entries(), (std::vector<std::string>{"QUORVINE.CTL", "bad.settings"}));
}

TEST_F(QuorvineCtl, WarnsButWritesWhenADirectoryLacksItsSlash) {
  std::string settings = kSettings;
  // 13 is the length of the text with its final slash; only that slash is dropped.
  settings.replace(settings.find("/var/log/bbs/"), 13, "/var/log/bbs");
  writeFile(path("node.settings"), settings);
  ASSERT_EQ(run("-o '" + path("q.ctl") + "' '" + path("node.settings") + "'"), 0) << err_;
  EXPECT_NE(err_.find("warning: logDir /var/log/bbs does not end in \"/\""), std::string::npos)
      << err_;
}

TEST_F(QuorvineCtl, FailsWhenTheTargetCannotBeWritten) {
  writeFile(path("node.settings"), kSettings);
  // The directory "missing" is never created, so no file can be opened in it.
  EXPECT_EQ(run("-o '" + path("missing/q.ctl") + "' '" + path("node.settings") + "'"), 1);
  EXPECT_NE(err_.find("cannot write"), std::string::npos) << err_;
  EXPECT_EQ(run("--show '" + path("nothing.ctl") + "'"), 1);
}

TEST_F(QuorvineCtl, ShowingAProblemEndsWithStatusOne) {
  writeFile(path("node.settings"), kSettings);
  ASSERT_EQ(run("-o '" + path("q.ctl") + "' '" + path("node.settings") + "'"), 0) << err_;
  std::string bytes = readFile(path("q.ctl"));
  // bbsType is the ninth field, at 8 * 36 = 288. Both WILDCAT and PCBOARD have 7 letters, so the
  // record keeps its size and its other bytes.
  bytes.replace(288, 7, "PCBOARD");  // bbsType
  writeFile(path("q.ctl"), bytes);
  EXPECT_EQ(run("--show '" + path("q.ctl") + "'"), 1);
  EXPECT_NE(out_.find("# problem: bbsType must be"), std::string::npos) << out_;
  // 100 bytes end inside the third field, well short of the 360 of a whole record.
  writeFile(path("short.ctl"), bytes.substr(0, 100));
  EXPECT_EQ(run("--show '" + path("short.ctl") + "'"), 1);
}

TEST_F(QuorvineCtl, NotesWhereADirectoryIsFoundInAnotherForm) {
  ASSERT_EQ(mkdir(path("DownLoads").c_str(), 0755), 0);
  std::string settings = kSettings;
  // The setting differs from the real directory in letter case and ends in a backslash. With the
  // 16-byte scratch path it comes to 27 bytes, within the field's 36.
  settings.replace(settings.find("/srv/dl/"), 8, path("downloads") + "\\");
  writeFile(path("node.settings"), settings);
  ASSERT_EQ(run("-o '" + path("q.ctl") + "' '" + path("node.settings") + "'"), 0) << err_;
  EXPECT_NE(err_.find("note: downloadDir " + path("downloads") + "\\ is " + path("DownLoads/") +
                      " on this machine"),
            std::string::npos)
      << err_;
}

TEST_F(QuorvineCtl, HelpAndVersionGoToStandardOutput) {
  EXPECT_EQ(run("--help"), 0);
  EXPECT_NE(out_.find("quorvine-ctl check CONTROL-FILE"), std::string::npos) << out_;
  EXPECT_EQ(run("--version"), 0);
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(out_.rfind("quorvine-ctl (Reelfetch) ", 0), 0u) << out_;
  EXPECT_TRUE(err_.empty()) << err_;
}

// Alone at a terminal it would sit waiting for settings typed in; it says how to use it.
TEST_F(QuorvineCtl, AloneAtATerminalSaysHowToUseIt) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  // ttyname may reuse its buffer, so the name is copied. Both ends stay open until run returns,
  // because the shell opens the terminal again by this name.
  const std::string tty = ttyname(slave);
  EXPECT_EQ(run("<'" + tty + "'"), 2);
  close(slave);
  close(master);
  EXPECT_NE(err_.find("usage: quorvine-ctl [-o CONTROL-FILE] [SETTINGS-FILE]"), std::string::npos)
      << err_;
  EXPECT_TRUE(out_.empty()) << out_;
  EXPECT_FALSE(testsupport::fileExists(path("quorvine.ctl")));
}

// The first member becomes part of the test's name, so it must be unique and hold only letters,
// digits or underscores.
struct UsageCase {
  const char* what;
  const char* arguments;
  const char* mistake;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the raw
// bytes of the struct.
void PrintTo(const UsageCase& c, std::ostream* out) {
  *out << c.what;
}

// The fixture already derives from Test, so the parameter comes in through WithParamInterface;
// TestWithParam would bring a second Test base.
class UsageErrors : public QuorvineCtl, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(UsageErrors, NameTheMistakeAndEndWithStatusTwo) {
  EXPECT_EQ(run(GetParam().arguments), 2);
  EXPECT_NE(err_.find(std::string("quorvine-ctl: ") + GetParam().mistake), std::string::npos)
      << err_;
  EXPECT_NE(err_.find("--help"), std::string::npos) << err_;
  EXPECT_TRUE(out_.empty()) << out_;
}

// The tests create none of the files named here: each refusal has to come from the arguments
// alone.
const UsageCase kUsageCases[] = {
    {"ShowWithoutFile", "--show", "--show needs a CONTROL-FILE"},
    {"CheckWithoutFile", "check", "check needs a CONTROL-FILE"},
    {"CheckWithTwoFiles", "check a.ctl b.ctl", "check takes one CONTROL-FILE, not also \"b.ctl\""},
    {"UnknownOption", "-x a.settings", "unknown option \"-x\""},
    {"OutputWithoutFile", "a.settings -o", "-o needs a CONTROL-FILE"},
    {"TwoSettingsFiles", "a.settings b.settings",
     "one SETTINGS-FILE only: \"a.settings\" and \"b.settings\""},
    {"ShowAfterOutput", "-o q.ctl --show q.ctl", "--show comes first"},
};

// The generator replaces the numeric suffix, giving names such as
// Arguments/UsageErrors.NameTheMistakeAndEndWithStatusTwo/UnknownOption.
INSTANTIATE_TEST_SUITE_P(Arguments, UsageErrors, ::testing::ValuesIn(kUsageCases),
                         [](const auto& info) { return std::string(info.param.what); });

}  // namespace
