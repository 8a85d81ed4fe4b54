// The Debian package as a sysop meets it: built from this tree, found clean by lintian,
// unpacked into a scratch root, its manual pages read, a node set up from the installed example
// by the steps of README.examples, and a whole call made with the installed programs and a
// real lrzsz receiver. And an install put back out by the uninstall target.
//
// The scratch root stands in for "/": every path the guide gives under /usr is taken under it,
// and the node's own directories (/srv/bbs, /var/log/bbs, /srv/backup) under a short directory
// beside it, since every field of the control file holds 36 bytes.

#include <dirent.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/posix/UucpLock.h"
#include "tests/e2e/CallerPlay.h"
#include "tests/e2e/DemoNode.h"
#include "tests/e2e/Harness.h"

namespace {

using e2e::Seconds;
using e2e::Side;

struct Outcome {
  int status = -1;
  std::string output;  // standard output and error together
};

// Runs a shell command line; its output is kept for the failure message.
Outcome run(const std::string& command) {
  Outcome result;
  std::string line = command + " 2>&1";
  FILE* pipe = popen(line.c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) result.output.append(buffer, n);
  int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string shellWord(const std::string& text) {
  return "'" + text + "'";
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A fresh directory with a short name; removed with everything in it.
class ScratchDir {
 public:
  ScratchDir() {
    char pattern[] = "/tmp/qpXXXXXX";
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp");
    path = pattern;
  }
  ~ScratchDir() {
    if (std::getenv("QUORVINE_E2E_KEEP") == nullptr) run("rm -rf " + shellWord(path));
  }
  std::string path;
};

std::string debIn(const std::string& dir) {
  std::string found;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* entry = readdir(d)) {
      std::string name = entry->d_name;
      if (name.size() > 4 && name.ends_with(".deb")) found = dir + "/" + name;
    }
    closedir(d);
  }
  return found;
}

// A settings line "name = value" replaced, as the sysop edits the copied example.
void setSetting(std::string& settings, const std::string& name, const std::string& value) {
  std::regex line("(^|\n)" + name + " *=[^\n]*");
  ASSERT_TRUE(std::regex_search(settings, line)) << name;
  settings = std::regex_replace(settings, line, "$1" + name + " = " + value,
                                std::regex_constants::format_first_only);
}

std::string settingOf(const std::string& settings, const std::string& name) {
  std::smatch match;
  std::regex line("(^|\n)" + name + " *= *([^\n]*)");
  return std::regex_search(settings, match, line) ? match[2].str() : std::string();
}

// Other tests run doors as root on pseudo-terminals, and one killed on purpose leaves its UUCP
// lock behind; the sticky lock directory keeps the door's account from removing root's stale
// lock, so a pseudo-terminal number reused here would fail the check for a reason no node of
// the guide's has.
void removeStaleLineLock(const std::string& device) {
  const std::string lock =
      quorvine::UucpLock::defaultDirectory() + "/" + quorvine::UucpLock::lockName(device);
  const std::string text = e2e::readFile(lock);
  if (text.empty()) return;
  const long pid = std::strtol(text.c_str(), nullptr, 10);
  if (pid > 0 && (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH)) return;
  unlink(lock.c_str());
}

TEST(InstalledPackage, IsCleanReadsWholeAndRunsACallSetUpByTheGuide) {
  ASSERT_EQ(geteuid(), 0u) << "dpkg -x and the node's permissions are set up as root";
  ScratchDir scratch;
  const std::string root = scratch.path;  // stands in for "/"

  // The package, made by the same rules as `make deb`, in a directory of its own.
  Outcome made = run("cpack -G DEB -B " + shellWord(root + "/pkg") + " --config " +
                     shellWord(std::string(QUORVINE_BUILD_DIR) + "/CPackConfig.cmake"));
  ASSERT_EQ(made.status, 0) << made.output;
  const std::string deb = debIn(root + "/pkg");
  ASSERT_FALSE(deb.empty()) << made.output;

  Outcome lintian = run("lintian --fail-on error " + shellWord(deb));
  EXPECT_EQ(lintian.status, 0) << lintian.output;
  EXPECT_EQ(lintian.output.find("\nE: "), std::string::npos) << lintian.output;
  Outcome maintainer = run("dpkg-deb -f " + shellWord(deb) + " Maintainer");
  EXPECT_EQ(maintainer.status, 0);
  EXPECT_TRUE(std::regex_search(maintainer.output, std::regex("^[^<]+ <[^@ ]+@[^@ ]+\\.[^@ ]+>")))
      << maintainer.output;
  EXPECT_EQ(maintainer.output.find("localhost"), std::string::npos) << maintainer.output;

  ASSERT_EQ(run("dpkg -x " + shellWord(deb) + " " + shellWord(root)).status, 0);
  const std::string usr = root + "/usr";

  // Every command line of the manual pages reads whole, with its blanks.
  struct PageLine {
    const char* page;
    const char* line;
  };
  const PageLine kPageLines[] = {
      {"dsz", "driverDirdsz N D handshake both sz -r PATH"},
      {"quorvine", "tapeDirtape restore \\GAME.ZIP downloadDirGAME.ZIP /v=1 >nul"},
      {"quorvine", "driverDirdsz N D handshake both sz -r downloadDirGAME.ZIP"},
      {"tape", "tapeDirtape restore \\NAME downloadDirNAME /v=1"},
      {"tape", "restore \\NAME DEST [/v=1]"},
      {"quorvine-ctl",
       "quorvine-ctl -o /srv/bbs/node1/QUORVINE.CTL /srv/bbs/node1/quorvine.settings"},
      {"quorvine-ctl", "quorvine-ctl check /srv/bbs/node1/QUORVINE.CTL"},
      {"quorvine-callinfo",
       "quorvine-callinfo \"JOHN Q PUBLIC\" 38400 ansi > /srv/bbs/node1/CALLINFO.BBS"},
      {"quorvine-tape", "TAPE=/srv/backup/files.tar tape index"},
  };
  for (const auto& [page, line] : kPageLines) {
    Outcome shown = run("LC_ALL=C MANWIDTH=100 man --warnings -l " +
                        shellWord(usr + "/share/man/man1/" + page + ".1.gz"));
    EXPECT_EQ(shown.status, 0) << page << "\n" << shown.output;
    EXPECT_NE(shown.output.find(line), std::string::npos) << page << ": " << line << "\n"
                                                          << shown.output;
    Outcome warned = run("LC_ALL=C MANWIDTH=100 man --warnings -l " +
                         shellWord(usr + "/share/man/man1/" + page + ".1.gz") + " >/dev/null");
    EXPECT_TRUE(warned.output.empty()) << page << "\n" << warned.output;
  }

  // The guide's paths, under the scratch root.
  const std::string node = root + "/b/node1/";                          // /srv/bbs/node1/
  const std::string downloads = root + "/b/dl/";                        // /srv/bbs/downloads/
  const std::string files = root + "/b/files/";                         // /srv/bbs/files/
  const std::string archive = root + "/b/archive/";                     // /srv/bbs/archive/
  const std::string logDir = root + "/log/";                            // /var/log/bbs/
  const std::string tapeFile = root + "/backup/files.tar";              // /srv/backup/files.tar
  const std::string path = usr + "/bin:/usr/sbin:/usr/bin:/sbin:/bin";  // root's, the guide's
  // The door's environment as the start script sets it, for every step of the guide.
  const std::string env =
      "PATH=" + shellWord(path) + " TAPE=" + shellWord(tapeFile) + "; export PATH TAPE; ";

  // Step 2: the node's directories, owned by the door's account (nobody stands in for bbs).
  ASSERT_EQ(chmod(root.c_str(), 0755), 0);
  ASSERT_EQ(
      run("mkdir -p " + shellWord(node) + " " + shellWord(downloads) + " " + shellWord(files) +
          " " + shellWord(logDir) + " " + shellWord(archive) + " " + shellWord(root + "/backup"))
          .status,
      0);
  ASSERT_EQ(
      run("chown nobody: " + shellWord(node) + " " + shellWord(downloads) + " " + shellWord(logDir))
          .status,
      0);

  // Step 3: the example, copied and edited where the node differs from it.
  const std::string example = usr + "/share/doc/quorvine/examples/quorvine.settings";
  std::string settings = e2e::readFile(example);
  ASSERT_FALSE(settings.empty()) << example;
  // As installed, it names the package's own directory for tape and dsz.
  EXPECT_EQ(settingOf(settings, "driverDir"), "/usr/libexec/quorvine/");
  EXPECT_EQ(settingOf(settings, "tapeDir"), "/usr/libexec/quorvine/");
  ASSERT_TRUE(e2e::fileExists(root + "/usr/libexec/quorvine/tape"));
  ASSERT_TRUE(e2e::fileExists(root + "/usr/libexec/quorvine/dsz"));
  setSetting(settings, "driverDir", root + settingOf(settings, "driverDir"));
  setSetting(settings, "tapeDir", root + settingOf(settings, "tapeDir"));
  setSetting(settings, "logDir", logDir);
  setSetting(settings, "downloadDir", downloads);
  setSetting(settings, "callerDataPath", node + "CALLINFO.BBS");
  setSetting(settings, "lockedSpeed", "NO");
  writeFile(node + "quorvine.settings", settings);
  Outcome written = run(env + "quorvine-ctl -o " + shellWord(node + "QUORVINE.CTL") + " " +
                        shellWord(node + "quorvine.settings"));
  ASSERT_EQ(written.status, 0) << written.output;
  EXPECT_TRUE(written.output.empty()) << written.output;

  // Step 4: the tape, its catalogue and the list for callers.
  const std::string game = e2e::sampleFileBytes(20000, 13);
  writeFile(archive + "GAME.ZIP", game);
  writeFile(archive + "README.TXT", "read me\r\n");
  ASSERT_EQ(run(env + "tar -C " + shellWord(archive) + " -cf \"$TAPE\" .").status, 0);
  Outcome indexed = run(env + "quorvine-tape index");
  ASSERT_EQ(indexed.status, 0) << indexed.output;
  Outcome listed = run(env + "quorvine-tape list > " + shellWord(files + "TAPELIST.LST"));
  ASSERT_EQ(listed.status, 0) << listed.output;
  EXPECT_NE(e2e::readFile(files + "TAPELIST.LST").find("GAME.ZIP"), std::string::npos);

  // Step 6: a sample caller, and the check as the door's account with the start script's
  // environment. A pseudo-terminal that the account may use stands in for the modem's device.
  Outcome version = run(env + "quorvine-callinfo --version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.output, "quorvine-callinfo (Reelfetch) 1.0\n");
  Outcome caller = run(env + "quorvine-callinfo 'JOHN Q PUBLIC' 2400 ansi > " +
                       shellWord(node + "CALLINFO.BBS") +
                       " && chown nobody: " + shellWord(node + "CALLINFO.BBS"));
  ASSERT_EQ(caller.status, 0) << caller.output;
  {
    int master, slave;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(fchmod(slave, 0666), 0);
    removeStaleLineLock(ttyname(slave));
    Outcome checked = run(env + "runuser -u nobody -- env TAPE=" + shellWord(tapeFile) +
                          " QUORVINE_COM2=" + shellWord(ttyname(slave)) + " quorvine-ctl check " +
                          shellWord(node + "QUORVINE.CTL"));
    close(slave);
    close(master);
    EXPECT_EQ(checked.status, 0) << checked.output;
    EXPECT_EQ(checked.output.find("failed"), std::string::npos) << checked.output;
    EXPECT_EQ(checked.output.find("warned"), std::string::npos) << checked.output;
  }

  // A whole call with the installed door, tape and dsz (as the start script runs it), and
  // lrzsz's rz as the caller's terminal program.
  e2e::DoorOptions options;
  options.program = usr + "/bin/quorvine";
  options.args = {node + "QUORVINE.CTL"};
  options.workDir = node;
  options.env = {{"TAPE", tapeFile}, {"PATH", path}};
  const std::string received = root + "/caller";
  mkdir(received.c_str(), 0755);
  e2e::DoorProcess door(options);
  e2e::playToTransferPrompt(door, "z", "GAME.ZIP", Seconds(30));
  door.send(Side::Modem, "C");
  door.waitFor(Side::Modem, "C\r");
  e2e::Receiver receiver({"rz"}, received, root + "/rz.log");
  door.relayModem(receiver);
  EXPECT_EQ(door.waitExit(Seconds(60)), 0);
  EXPECT_EQ(receiver.waitExit(), 0) << e2e::readFile(root + "/rz.log");
  EXPECT_TRUE(e2e::readFile(received + "/GAME.ZIP") == game) << "the received file differs";
  EXPECT_NE(e2e::readFile(logDir + "quorvine.log").find("Downloaded GAME.ZIP via z-modem."),
            std::string::npos)
      << e2e::readFile(logDir + "quorvine.log");
}

// The package installed with dpkg in a scratch root, `make install` to another prefix there,
// `make deb` again, then `make uninstall`: what the install put in place is gone, directories
// it made included, and the package is whole (dpkg -V finds nothing missing or changed).
TEST(Install, UninstallAfterMakeDebTakesBackOnlyWhatTheInstallPutInPlace) {
  ScratchDir scratch;
  const std::string root = scratch.path + "/root";
  const std::string build = QUORVINE_BUILD_DIR;
  const std::string dpkg = "dpkg --root=" + shellWord(root) + " --log=/dev/null ";
  ASSERT_EQ(run("mkdir -p " + shellWord(root + "/var/lib/dpkg/info") + " " +
                shellWord(root + "/var/lib/dpkg/updates") + " && touch " +
                shellWord(root + "/var/lib/dpkg/status"))
                .status,
            0);
  auto makeDeb = [&](const std::string& dir) {
    Outcome made = run("cpack -G DEB -B " + shellWord(dir) + " --config " +
                       shellWord(build + "/CPackConfig.cmake"));
    EXPECT_EQ(made.status, 0) << made.output;
    return debIn(dir);
  };
  const std::string deb = makeDeb(scratch.path + "/pkg");
  ASSERT_FALSE(deb.empty());
  // The scratch root's package database knows none of the libraries the package depends on.
  Outcome installedPackage = run(dpkg + "--force-depends -i " + shellWord(deb));
  ASSERT_EQ(installedPackage.status, 0) << installedPackage.output;

  Outcome installed = run("DESTDIR=" + shellWord(root) + " cmake --install " + shellWord(build) +
                          " --prefix /opt/reelfetch");
  ASSERT_EQ(installed.status, 0) << installed.output;
  const std::string prefix = root + "/opt/reelfetch";
  EXPECT_TRUE(e2e::fileExists(prefix + "/bin/quorvine-tape"));
  // Written for the prefix it is installed under.
  EXPECT_NE(e2e::readFile(prefix + "/share/doc/quorvine/examples/quorvine.settings")
                .find("tapeDir        = /opt/reelfetch/libexec/quorvine/\n"),
            std::string::npos);

  ASSERT_FALSE(makeDeb(scratch.path + "/pkg2").empty());
  Outcome removed = run("DESTDIR=" + shellWord(root) + " cmake --build " + shellWord(build) +
                        " --target uninstall");
  ASSERT_EQ(removed.status, 0) << removed.output;
  EXPECT_FALSE(e2e::fileExists(root + "/opt")) << run("find " + shellWord(root + "/opt")).output;
  Outcome verified = run(dpkg + "-V quorvine");
  EXPECT_EQ(verified.status, 0) << verified.output;
  EXPECT_EQ(verified.output, "") << "the package's files are all there, unchanged";
  EXPECT_TRUE(e2e::fileExists(root + "/usr/bin/quorvine"));
}

}  // namespace
