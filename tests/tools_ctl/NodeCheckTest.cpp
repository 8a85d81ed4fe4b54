// quorvine-ctl check on whole nodes: a sound one passes, and each node with one mistake in its
// set-up fails with that mistake named. The check runs as an account without privileges, as a
// BBS account would, so permissions count as they would for the door.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/posix/UucpLock.h"
#include "tests/support/Files.h"
#include "tests/support/Spawn.h"
#include "tests/tools/WebServers.h"
#include "tools/ctl/ControlSettings.h"

namespace quorvine::ctl {
namespace {

using testsupport::readFile;

void writeFile(const std::string& path, const std::string& bytes, mode_t mode = 0644) {
  std::ofstream(path, std::ios::binary) << bytes;
  ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

void shell(const std::string& command) {
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

std::vector<std::string> linesStartingWith(const std::string& text, const std::string& start) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(start, 0) == 0) lines.push_back(line);
  return lines;
}

// A WILDCAT caller file as a BBS writes it: CR LF line ends, 31 lines.
std::string wildcatCaller() {
  std::string text;
  for (int line = 1; line <= 31; ++line) {
    if (line == 1) text += "JOHN Q PUBLIC";
    if (line == 6) text += "COLOR";
    if (line == 31) text += "2400";
    text += "\r\n";
  }
  return text;
}

// A node as a sysop lays it out: its own directories, the adapters, a tape archive with its
// catalogue, a caller file, and a pseudo-terminal as the caller's serial device.
class CheckedNode {
 public:
  CheckedNode() {
    char pattern[] = "/tmp/qcXXXXXX";  // short: every field holds 36 bytes at most
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp");
    dir = pattern;
    chmod(dir.c_str(), 0755);
    for (const char* sub : {"log", "download", "lock"}) makeDir(sub, 0777);
    makeDir("bin", 0755);
    makeDir("files", 0755);
    for (const char* program : {"tape", "dsz"})
      symlink((std::string(QUORVINE_BIN_DIR) + "/" + program).c_str(),
              (dir + "/bin/" + program).c_str());
    writeFile(dir + "/CALLINFO.BBS", wildcatCaller());
    makeTape({"GAME.ZIP", "README.TXT"});
    if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0)
      throw std::runtime_error("openpty");
    device = ttyname(slave_);
    // As a serial device is on Debian: root's, group dialout, read and write for both.
    const group* dialout = getgrnam("dialout");
    chown(device.c_str(), 0, dialout ? dialout->gr_gid : 20);
    chmod(device.c_str(), 0666);

    settings = parseSettings(
        "bbsName = THE NIGHT OWL BBS\n"
        "commPort = COM2:\n"
        "commParams = N,8,1,LF,CD1000\n"
        "bbsType = WILDCAT\n"
        "lockedSpeed = NO\n");
    set("logDir", dir + "/log/");
    set("downloadDir", dir + "/download/");
    set("driverDir", dir + "/bin/");
    set("tapeDir", dir + "/bin/");
    set("callerDataPath", dir + "/CALLINFO.BBS");
  }
  ~CheckedNode() {
    for (pid_t pid : holders_) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    close(slave_);
    close(master_);
    std::system(("rm -rf '" + dir + "'").c_str());
  }

  void set(const std::string& field, const std::string& value) {
    for (size_t i = 0; i < kFieldCount; ++i)
      if (kFieldNames[i] == field) settings.values[i] = value;
  }

  void makeDir(const std::string& sub, mode_t mode) {
    mkdir((dir + "/" + sub).c_str(), mode);
    chmod((dir + "/" + sub).c_str(), mode);
  }

  // The archive of these members (each a small file) and its catalogue, made with tape index.
  void makeTape(const std::vector<std::string>& members) {
    std::string names;
    for (const auto& name : members) {
      writeFile(dir + "/files/" + name, "the bytes of " + name + "\r\n");
      names += " './" + name + "'";
    }
    // As the guide makes it: "tar -C DIR -cf TAPE ." stores each name behind "./".
    shell("cd '" + dir + "/files' && tar -cf '" + tape() + "'" + names);
    shell("TAPE='" + tape() + "' '" QUORVINE_BIN_DIR "/tape' index >/dev/null");
    chmod(tape().c_str(), 0644);
    chmod((tape() + ".idx").c_str(), 0644);
  }
  std::string tape() const { return dir + "/tape.tar"; }

  // A program that holds the device the way another terminal program would.
  void holdDeviceWithLockFile() {
    testsupport::SpawnOptions options;
    options.closeOthers = false;
    const pid_t pid = testsupport::spawn({"sleep", "60"}, options);
    holders_.push_back(pid);
    char content[16];
    snprintf(content, sizeof content, "%10d\n", static_cast<int>(pid));
    writeFile(dir + "/lock/" + UucpLock::lockName(device), content);
  }
  void holdDeviceWithFlock() {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t pid = fork();
    if (pid == 0) {
      int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
      if (fd >= 0 && flock(fd, LOCK_EX) == 0) (void)!write(ready[1], "x", 1);
      for (;;) pause();
    }
    holders_.push_back(pid);
    char byte;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    close(ready[1]);
  }

  // quorvine-ctl check as the unprivileged account, with the door's environment; the report
  // lands in `report`.
  int check() {
    writeFile(dir + "/quorvine.ctl", buildRecord(settings));
    const std::string out = dir + "/check.out";
    std::string command = (workDir.empty() ? std::string() : "cd '" + workDir + "' && ") +
                          "setpriv --reuid=65534 --regid=65534 --clear-groups env -i "
                          "PATH=/usr/bin:/bin TAPE='" +
                          tape() + "' QUORVINE_COM2='" + device + "' QUORVINE_LOCK_DIR='" + dir +
                          "/lock' " + extraEnvironment + " '" QUORVINE_CTL_PROGRAM "' check '" +
                          dir + "/quorvine.ctl' >'" + out + "' 2>&1";
    if (!inOwnMounts.empty()) {
      // The set-up and the check in a mount namespace of their own, so that what the set-up
      // mounts is seen by the check alone.
      writeFile(dir + "/check.sh", inOwnMounts + "\n" + command + "\n");
      command = "unshare --mount --propagation private sh '" + dir + "/check.sh'";
    }
    int status = std::system(command.c_str());
    report = readFile(out);
    unlink(out.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string dir;
  std::string device;
  Settings settings;
  std::string report;
  std::string extraEnvironment;  // NAME='value' words for the check's environment
  std::string workDir;           // where the check starts; empty: the test's own
  std::string inOwnMounts;       // shell commands run as root before the check, in its own mounts

 private:
  int master_ = -1;
  int slave_ = -1;
  std::vector<pid_t> holders_;
};

// The check runs as nobody through setpriv, which only root may do.
#define SKIP_UNLESS_ROOT() \
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to run the check as nobody"

TEST(NodeCheck, ASoundNodePassesEveryCheck) {
  SKIP_UNLESS_ROOT();
  CheckedNode node;
  EXPECT_EQ(node.check(), 0) << node.report;
  EXPECT_TRUE(linesStartingWith(node.report, "failed").empty()) << node.report;
  EXPECT_TRUE(linesStartingWith(node.report, "warned").empty()) << node.report;
  for (const char* passed :
       {"passed  downloadDir: ", "passed  caller data: ",
        "caller \"JOHN Q PUBLIC\", speed \"2400\", ANSI",
        "passed  port COM2: ", "is held by no other program", "passed  program tape: ",
        "passed  program dsz: ", "passed  lrzsz: ", "passed  tape queue: ", "passed  TAPE: ",
        "passed  tape catalogue: ", "passed  command lines: "})
    EXPECT_NE(node.report.find(passed), std::string::npos) << passed << "\n" << node.report;
}

struct BrokenNode {
  const char* what;
  std::function<void(CheckedNode&)> breakIt;
  const char* named;  // in the one failed line
};

void PrintTo(const BrokenNode& c, std::ostream* out) {
  *out << c.what;
}

class BrokenNodes : public ::testing::TestWithParam<BrokenNode> {};

TEST_P(BrokenNodes, NameTheOneMistakeAndFail) {
  SKIP_UNLESS_ROOT();
  CheckedNode node;
  GetParam().breakIt(node);
  EXPECT_EQ(node.check(), 1) << node.report;
  auto failed = linesStartingWith(node.report, "failed");
  ASSERT_EQ(failed.size(), 1u) << node.report;
  EXPECT_NE(failed[0].find(GetParam().named), std::string::npos) << failed[0];
  EXPECT_NE(failed[0].find(" -- "), std::string::npos) << "no fix given: " << failed[0];
}

const BrokenNode kBrokenNodes[] = {
    {"MissingDirectory", [](CheckedNode& n) { n.set("logDir", n.dir + "/logs/"); },
     "logDir: \"/tmp/qc"},
    {"MissingDownloadDir", [](CheckedNode& n) { n.set("downloadDir", n.dir + "/dl/"); },
     "downloadDir: \"/tmp/qc"},
    {"ReadOnlyDownloadDir", [](CheckedNode& n) { n.makeDir("download", 0555); },
     "download/\" is not writable by nobody"},
    {"CallerFileMissing", [](CheckedNode& n) { unlink((n.dir + "/CALLINFO.BBS").c_str()); },
     "CALLINFO.BBS does not exist"},
    {"CallerFileTheDoorRefuses",  // 41 lines, where WILDCAT's table holds 40
     [](CheckedNode& n) {
       std::string text = wildcatCaller();
       for (int extra = 32; extra <= 41; ++extra) text += "MORE\r\n";
       writeFile(n.dir + "/CALLINFO.BBS", text);
     },
     "the door would end the call with error 9 (Subscript out of range)"},
    {"ErrorFileNotWritable",
     [](CheckedNode& n) {
       writeFile(n.dir + "/quorvine.err", "", 0644);
       n.extraEnvironment = "QUORVINE_ERRORS='" + n.dir + "/quorvine.err'";
     },
     "error file: QUORVINE_ERRORS /tmp/qc"},
    {"DeviceHeldThroughLockFile", [](CheckedNode& n) { n.holdDeviceWithLockFile(); },
     "is held by sleep (PID"},
    {"DeviceHeldThroughFlock", [](CheckedNode& n) { n.holdDeviceWithFlock(); },
     "is held by another program (flock)"},
    {"DeviceWithoutPermission", [](CheckedNode& n) { chmod(n.device.c_str(), 0660); },
     "add the account to the dialout group (adduser nobody dialout)"},
    {"TapeMissing", [](CheckedNode& n) { unlink((n.dir + "/bin/tape").c_str()); },
     "program tape: /tmp/qc"},
    {"StaleCatalogue",
     [](CheckedNode& n) {
       writeFile(n.dir + "/files/NEWER.ZIP", "added after the catalogue was made");
       shell("tar -C '" + n.dir + "/files' -rf '" + n.tape() + "' NEWER.ZIP");
     },
     "no longer matches"},
    // tape does not follow a link to a catalogue, so a restore would read the whole archive.
    {"CatalogueBehindALink",
     [](CheckedNode& n) {
       rename((n.tape() + ".idx").c_str(), (n.dir + "/files/tape.idx").c_str());
       symlink((n.dir + "/files/tape.idx").c_str(), (n.tape() + ".idx").c_str());
     },
     "tape.tar.idx is a symbolic link, which is not followed"},
    {"EmptyArchive",
     [](CheckedNode& n) { shell("tar -cf '" + n.tape() + "' --files-from /dev/null"); },
     "is an empty archive"},
    {"TapeThatIsNoArchive", [](CheckedNode& n) { writeFile(n.tape(), "a letter, not a tar\n"); },
     "is not an archive that tape reads"},
    // Every name too short or refused by the name check: every caller gets "not available".
    {"NothingCanBeAskedFor",
     [](CheckedNode& n) {
       n.makeTape({"AB.Z", "WITH BLANK.ZIP"});
     },
     "can be asked for by a caller"},
    // A prefix: without its "/" the log would be /tmp/qcX/logquorvine.log, in a directory the
    // account may not write; the fix is the slash, not the directory's permissions.
    {"LogDirWithoutItsSlash", [](CheckedNode& n) { n.set("logDir", n.dir + "/log"); },
     "does not end in /: the door would use /tmp/qc"},
    {"ErrorFileInTheLogDirectoryNotWritable",
     [](CheckedNode& n) { writeFile(n.dir + "/log/quorvine.err", "", 0644); },
     "error file: /tmp/qc"},
    {"LogLockNotWritable",
     [](CheckedNode& n) { writeFile(n.dir + "/log/quorvine.log.lock", "", 0600); },
     "quorvine.log.lock is not writable by nobody"},
    {"LogWithTwoNames",
     [](CheckedNode& n) {
       writeFile(n.dir + "/files/OTHERFILE", "", 0666);
       link((n.dir + "/files/OTHERFILE").c_str(), (n.dir + "/log/quorvine.log").c_str());
     },
     "quorvine.log has 2 links: the door refuses it (error 75)"},
    // The caller file's own fault is named, not its format.
    {"CallerFileBehindASymbolicLink",
     [](CheckedNode& n) {
       rename((n.dir + "/CALLINFO.BBS").c_str(), (n.dir + "/files/CALLINFO.BBS").c_str());
       symlink((n.dir + "/files/CALLINFO.BBS").c_str(), (n.dir + "/CALLINFO.BBS").c_str());
     },
     "CALLINFO.BBS is a symbolic link: the door refuses it (error 75) -- have the BBS write"},
    {"CallerFileWithTwoNames",
     [](CheckedNode& n) {
       link((n.dir + "/CALLINFO.BBS").c_str(), (n.dir + "/files/CALLINFO.BBS").c_str());
     },
     "CALLINFO.BBS has 2 links: the door refuses it (error 75)"},
    {"CallerFileUnreadable", [](CheckedNode& n) { chmod((n.dir + "/CALLINFO.BBS").c_str(), 0600); },
     "CALLINFO.BBS is not readable by nobody"},
    // bbsType OPUS names a binary record of 1083 bytes; the BBS writes CALLINFO.BBS.
    {"TextFileForOpus", [](CheckedNode& n) { n.set("bbsType", "OPUS"); },
     "is a text file (it reads as WILDCAT), not the OPUS caller record"},
    {"OpusRecordForWildcat",
     [](CheckedNode& n) {
       std::string record(1083, '\0');
       record.replace(0, 8, "JOHN DOE");
       writeFile(n.dir + "/CALLINFO.BBS", record);
     },
     "is not a text file (1083 bytes with zero bytes in them, as the OPUS caller record)"},
    {"DoorSysForWildcat",
     [](CheckedNode& n) {
       std::string text = "COM1:\r\n2400\r\n";
       for (int line = 3; line <= 52; ++line) text += "X\r\n";
       writeFile(n.dir + "/CALLINFO.BBS", text);
     },
     "reads as DOORSYS, not as the WILDCAT that bbsType names"},
    // A sparse member of 8 TiB: no scratch disk has room for its restore.
    {"DownloadDirWithoutRoom",
     [](CheckedNode& n) {
       shell("cd '" + n.dir + "/files' && truncate -s 8T HUGE.ZIP && tar -S -cf '" + n.tape() +
             "' ./GAME.ZIP ./HUGE.ZIP && TAPE='" + n.tape() +
             "' '" QUORVINE_BIN_DIR "/tape' index >/dev/null && rm HUGE.ZIP");
       chmod((n.tape() + ".idx").c_str(), 0644);
     },
     "the tape's largest file HUGE.ZIP is 8796093022208 bytes"},
    // Another account made the tape queue's directory closed to the door's: every restore would
    // fail, so the check does.
    {"TapeQueueClosedToTheAccount",
     [](CheckedNode& n) {
       n.inOwnMounts =
           "mount -t tmpfs tmpfs /run/lock && mkdir -m 0755 /run/lock/quorvine-tape || exit 99";
     },
     "tape queue: cannot take a ticket in the tape queue /run/lock/quorvine-tape"},
    {"CommandLineOver124",
     [](CheckedNode& n) {
       n.makeTape({"GAME.ZIP", "THE-COMPLETE-COLLECTION-OF-NIGHT-OWL-GAMES-1992.ZIP"});
     },
     "the door refuses lines over 124 (error 5)"},
};

INSTANTIATE_TEST_SUITE_P(OneMistakeEach, BrokenNodes, ::testing::ValuesIn(kBrokenNodes),
                         [](const auto& info) { return std::string(info.param.what); });

// The common backup, tar -cf TAPE /srv/bbs/files: every member has a directory part, and
// callers find them all; many names no caller can ask for are warned of.
TEST(NodeCheck, MembersInDirectoriesAreNamesCallersCanAskFor) {
  SKIP_UNLESS_ROOT();
  CheckedNode node;
  shell("mkdir -p '" + node.dir + "/files/games' && echo doom > '" + node.dir +
        "/files/games/DOOM.ZIP' && tar -cf '" + node.tape() + "' '" + node.dir +
        "/files/games' 2>/dev/null && TAPE='" + node.tape() +
        "' '" QUORVINE_BIN_DIR "/tape' index >/dev/null && chmod 0644 '" + node.tape() + "' '" +
        node.tape() + ".idx'");
  EXPECT_EQ(node.check(), 0) << node.report;
  EXPECT_NE(node.report.find("passed  tape names: "), std::string::npos) << node.report;
  EXPECT_NE(node.report.find("1 member, 1 can be asked for"), std::string::npos) << node.report;

  node.makeTape({"GAME.ZIP", "AB", "CD", "EF"});
  EXPECT_EQ(node.check(), 0) << node.report;
  EXPECT_NE(node.report.find("warned  tape names: "), std::string::npos) << node.report;
  EXPECT_NE(node.report.find("4 members, 1 can be asked for, 3 cannot: see tape list --all"),
            std::string::npos)
      << node.report;
}

// DOOR.SYS (52 lines, LF line ends as Linux BBSes write them): name line 10, speed line 2, GR
// on line 20.
std::string doorSys() {
  std::string text;
  for (int line = 1; line <= 52; ++line) {
    if (line == 1) text += "COM0:";
    if (line == 2) text += "57600";
    if (line == 10) text += "JANE SYSOP";
    if (line == 20) text += "GR";
    text += "\n";
  }
  return text;
}

// DOOR32.SYS for a telnet caller on descriptor 5.
std::string door32Sys() {
  return "2\n5\n38400\nNIGHT OWL\n1\nJANE SYSOP\nJANE\n100\n60\n1\n1\n";
}

TEST(NodeCheck, ReadsTodaysDropFilesWithTheDoorsReaders) {
  SKIP_UNLESS_ROOT();
  {
    CheckedNode node;
    writeFile(node.dir + "/CALLINFO.BBS", doorSys());
    node.set("bbsType", "DOORSYS");
    EXPECT_EQ(node.check(), 0) << node.report;
    EXPECT_NE(node.report.find("(DOORSYS): caller \"JANE SYSOP\", speed \"57600\", ANSI"),
              std::string::npos)
        << node.report;
  }
  {
    CheckedNode node;
    writeFile(node.dir + "/CALLINFO.BBS", door32Sys());
    node.set("bbsType", "DOOR32");
    EXPECT_EQ(node.check(), 0) << node.report;
    EXPECT_NE(node.report.find("(DOOR32): caller \"JANE SYSOP\", speed \"38400\", ANSI"),
              std::string::npos)
        << node.report;
    // The line is the one the drop file names, not the device table's.
    EXPECT_NE(node.report.find("passed  port COM2: telnet:5: a connection the BBS hands the door "
                               "at each call"),
              std::string::npos)
        << node.report;
  }
}

// The door finds a relative path from the directory the BBS starts it in; the check, from its
// own, and says which one that was.
TEST(NodeCheck, RelativePathsSayWhichDirectoryTheyWereCheckedFrom) {
  SKIP_UNLESS_ROOT();
  CheckedNode node;
  node.set("downloadDir", "download/");
  node.set("callerDataPath", "CALLINFO.BBS");
  node.workDir = node.dir;
  EXPECT_EQ(node.check(), 0) << node.report;
  auto warned = linesStartingWith(node.report, "warned  downloadDir: ");
  ASSERT_EQ(warned.size(), 1u) << node.report;
  EXPECT_NE(warned[0].find("(relative: checked from " + node.dir + ", where the door must start)"),
            std::string::npos)
      << warned[0];
  EXPECT_NE(node.report.find("passed  caller data: CALLINFO.BBS (WILDCAT): caller \"JOHN Q "
                             "PUBLIC\", speed \"2400\", ANSI (relative: checked from " +
                             node.dir),
            std::string::npos)
      << node.report;
}

TEST(NodeCheck, AMissingControlFileEndsTheCheckThere) {
  CheckedNode node;
  unlink((node.dir + "/quorvine.ctl").c_str());
  const std::string command =
      "'" QUORVINE_CTL_PROGRAM "' check '" + node.dir + "/none.ctl' >'" + node.dir + "/out' 2>&1";
  int status = std::system(command.c_str());
  EXPECT_EQ(WEXITSTATUS(status), 1);
  std::string report = readFile(node.dir + "/out");
  auto failed = linesStartingWith(report, "failed  control file: ");
  ASSERT_EQ(failed.size(), 1u) << report;
  EXPECT_NE(failed[0].find("error 53 (File not found)"), std::string::npos) << failed[0];
}

TEST(NodeCheck, DirectoriesWrittenTheDosWayAreWarnedOfAndResolved) {
  SKIP_UNLESS_ROOT();
  CheckedNode node;
  node.makeDir("DownLoad", 0777);
  rmdir((node.dir + "/download").c_str());
  std::string dosForm = node.dir + "\\download\\";
  node.set("downloadDir", dosForm);
  EXPECT_EQ(node.check(), 0) << node.report;
  auto warned = linesStartingWith(node.report, "warned  control file: downloadDir");
  ASSERT_EQ(warned.size(), 1u) << node.report;
  EXPECT_NE(
      warned[0].find("holds \"\\\"; the door reads it as \"/\": write " + node.dir + "/download/"),
      std::string::npos)
      << warned[0];
  EXPECT_NE(node.report.find("passed  downloadDir: \"" + dosForm + "\" is " + node.dir +
                             "/DownLoad exists and nobody may write in it"),
            std::string::npos)
      << node.report;
}

// A node whose TAPE is the same archive on a web server: the check opens it as a restore does
// and judges the catalogue made through the server.
TEST(NodeCheck, TapeOnAWebServerPassesWithItsCatalogue) {
  SKIP_UNLESS_ROOT();
  CheckedNode node;
  const tooltest::Nginx nginx({node.dir, "", ""});
  const std::string url = nginx.url("/tape.tar");
  const std::string catalogue = node.dir + "/web.idx";
  shell("TAPE='" + url + "' TAPE_INDEX='" + catalogue +
        "' '" QUORVINE_BIN_DIR "/tape' index >/dev/null");
  chmod(catalogue.c_str(), 0644);
  node.extraEnvironment = "TAPE='" + url + "' TAPE_INDEX='" + catalogue + "'";
  EXPECT_EQ(node.check(), 0) << node.report;
  EXPECT_NE(node.report.find("passed  TAPE: TAPE " + url + " opens and reads"), std::string::npos)
      << node.report;
  EXPECT_NE(node.report.find("passed  tape catalogue: " + catalogue + " describes " + url),
            std::string::npos)
      << node.report;
}

}  // namespace
}  // namespace quorvine::ctl
