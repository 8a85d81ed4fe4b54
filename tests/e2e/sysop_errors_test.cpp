// What the door cannot show on a screen reaches the sysop in every set-up: the error file,
// each line stamped with the node and the caller, and the system log where not even the error
// file can be written (a native door whose log directory is wrong).

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <ostream>
#include <stdexcept>
#include <tuple>

#include "tests/e2e/DemoNode.h"
#include "tests/e2e/Harness.h"

namespace e2e {
namespace {

// A stand-in for the system log: a datagram socket that the door finds as /dev/log in a mount
// namespace of its own.
class SystemLog {
 public:
  explicit SystemLog(const std::string& path) : path_(path) {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
      throw std::runtime_error("cannot bind " + path);
  }
  ~SystemLog() {
    close(fd_);
    unlink(path_.c_str());
  }
  SystemLog(const SystemLog&) = delete;
  SystemLog& operator=(const SystemLog&) = delete;

  // What has arrived, one message a line.
  std::string received() {
    std::string all;
    char message[2048];
    for (ssize_t n; (n = recv(fd_, message, sizeof message, 0)) > 0;)
      all.append(message, static_cast<size_t>(n)).push_back('\n');
    return all;
  }

 private:
  std::string path_;
  int fd_ = -1;
};

// The door in a mount namespace where /dev holds only null and the stand-in's socket as log,
// the node's log directory read-only when asked; without a controlling terminal when asked.
// As nobody, the namespace is that account's own: the node's root-owned log directory stays
// closed to it.
std::vector<std::string> isolatedWrapper(const DemoNode& node, bool readOnlyLogs,
                                         bool controllingTerminal, bool asNobody) {
  std::string script =
      "mount --rbind /dev \"$QV_DEV\" && mount -t tmpfs tmpfs /dev && "
      "touch /dev/null /dev/log && mount --bind \"$QV_DEV/null\" /dev/null && "
      "mount --bind \"$QV_SYSLOG\" /dev/log";
  if (readOnlyLogs)
    script += " && mount --bind \"$QV_LOGS\" \"$QV_LOGS\" && mount -o remount,bind,ro \"$QV_LOGS\"";
  script += " && exec \"$@\"";
  mkdir(node.path("olddev").c_str(), 0755);
  std::vector<std::string> wrapper = {"env",
                                      "QV_DEV=" + node.path("olddev"),
                                      "QV_SYSLOG=" + node.path("syslog"),
                                      "QV_LOGS=" + node.path("logs"),
                                      "unshare",
                                      "-rm",
                                      "sh",
                                      "-c",
                                      script,
                                      "sh"};
  if (asNobody)
    wrapper.insert(wrapper.begin(),
                   {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  // A session of its own: the pseudo-terminal stays its standard streams, but is no longer
  // its controlling terminal, as where a BBS starts doors without one.
  if (!controllingTerminal) wrapper.insert(wrapper.end(), {"setsid", "-w"});
  return wrapper;
}

struct BadLogDir {
  const char* name;
  const char* logDir;  // relative to the node
  bool readOnlyLogs;
  bool asNobody;         // the door runs as nobody, the log directory is root's
  const char* reported;  // in the system log
};

void PrintTo(const BadLogDir& bad, std::ostream* out) {
  *out << bad.name;
}

class NativeDoorWithABadLogDir : public ::testing::TestWithParam<std::tuple<BadLogDir, bool>> {};

TEST_P(NativeDoorWithABadLogDir, SaysSoInTheSystemLogAndNothingToTheCaller) {
  const auto& [bad, controllingTerminal] = GetParam();
  DemoNode node;
  node.fields.logDir = node.path(bad.logDir);
  node.writeControl();
  SystemLog systemLog(node.path("syslog"));
  if (bad.asNobody) {
    // The node readable by nobody, its log directory not writable.
    chmod(node.dir().c_str(), 0755);
    chmod(node.path("syslog").c_str(), 0777);
  }
  DoorOptions options = node.options();
  options.mode = LineMode::stdioTerminal;
  options.wrapper = isolatedWrapper(node, bad.readOnlyLogs, controllingTerminal, bad.asNobody);
  DoorProcess door(options);
  EXPECT_EQ(door.waitExit(Seconds(20)), 0);

  const std::string logged = systemLog.received();
  EXPECT_NE(logged.find("quorvine["), std::string::npos) << logged;
  EXPECT_NE(logged.find("[" + node.path("quorvine.ctl") + "]"), std::string::npos)
      << "the node's control file: " << logged;
  EXPECT_NE(logged.find(bad.reported), std::string::npos) << logged;
  EXPECT_NE(logged.find("(no error file: "), std::string::npos) << logged;
  EXPECT_EQ(door.transcript(Side::Modem).find("error"), std::string::npos)
      << escapeBytes(door.transcript(Side::Modem));
}

INSTANTIATE_TEST_SUITE_P(
    Setups, NativeDoorWithABadLogDir,
    ::testing::Combine(::testing::Values(BadLogDir{"Missing", "nologs/", false, false,
                                                   "error 76 (Path not found)"},
                                         BadLogDir{"NotWritable", "logs/", true, false,
                                                   "Read-only file system"},
                                         BadLogDir{"NotWritableByTheDoorsAccount", "logs/", false,
                                                   true, "Permission denied"},
                                         BadLogDir{"WithoutItsSlash", "logs/sub", true, false,
                                                   "does not end in /: the log is "}),
                       ::testing::Bool()),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) +
             (std::get<1>(info.param) ? "WithControllingTerminal" : "WithoutControllingTerminal");
    });

// A logDir without its slash where its parent takes files: the log lands beside the directory
// meant, and the error file there says why.
TEST(SysopReport, LogDirWithoutItsSlashIsNamedWithTheFix) {
  DemoNode node;
  node.fields.logDir = node.path("logs");
  node.writeControl();
  DoorOptions options = node.options();
  options.mode = LineMode::stdioTerminal;
  DoorProcess door(options);
  door.waitFor(Side::Modem, "Select: ");
  door.send(Side::Modem, "N");
  EXPECT_EQ(door.waitExit(), 0);
  const std::string errors = readFile(node.path("logsquorvine.err"));
  EXPECT_NE(errors.find("logDir \"" + node.path("logs") + "\" in "), std::string::npos) << errors;
  EXPECT_NE(errors.find("does not end in /: the log is " + node.path("logsquorvine.log") +
                        " -- add the trailing /"),
            std::string::npos)
      << errors;
}

// In device mode standard error is the sysop's console, which the next screen wipes: the
// door's own errors reach the error file as well, each with the node and the caller.
struct DeviceModeError {
  const char* name;
  int number;
  const char* caller;  // as the line names it: "-" before the caller file is read
};

void PrintTo(const DeviceModeError& error, std::ostream* out) {
  *out << error.name;
}

class DeviceModeErrors : public ::testing::TestWithParam<DeviceModeError> {};

TEST_P(DeviceModeErrors, ReachTheErrorFileWithTheNodeAndTheCaller) {
  const DeviceModeError& error = GetParam();
  DemoNode node;
  if (error.number == 53) node.fields.callerDataPath = node.path("nocaller.txt");
  node.writeControl();
  DoorOptions options = node.options();
  if (error.number == 68) options.env.push_back({"QUORVINE_COM2", node.path("no-such-tty")});
  DoorProcess door(options);
  door.waitFor(Side::Console, "THE NIGHT OWL BBS ...");
  if (error.number == 53) door.send(Side::Console, "x");
  EXPECT_EQ(door.waitExit(), 0);

  const std::string contents = readFile(node.fields.logDir + "quorvine.err");
  const auto lines = errorFileLines(contents);
  const std::string wanted = "error " + std::to_string(error.number) + " (";
  bool found = false;
  for (const auto& line : lines) {
    if (!line.text.starts_with(wanted)) continue;
    found = true;
    EXPECT_TRUE(line.stamped) << contents;
    EXPECT_EQ(line.node, node.path("quorvine.ctl"));
    EXPECT_EQ(line.caller, error.caller);
  }
  EXPECT_TRUE(found) << contents;
}

INSTANTIATE_TEST_SUITE_P(Errors, DeviceModeErrors,
                         ::testing::Values(DeviceModeError{"NoDevice", 68, "JOHN Q PUBLIC"},
                                           DeviceModeError{"NoCallerFile", 53, "-"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A second name for the log or the error file (ln OTHERFILE logs/quorvine.log) is refused as a
// symbolic link is: nothing is written through it.
class HardLinked : public ::testing::TestWithParam<const char*> {};

TEST_P(HardLinked, FileIsRefusedAndTheOtherFileKeepsItsBytes) {
  const std::string linked = GetParam();
  DemoNode node;
  node.writeControl();
  const std::string other = node.path("OTHERFILE");
  writeFile(other, "the sysop's own\n");
  ASSERT_EQ(link(other.c_str(), (node.fields.logDir + linked).c_str()), 0);
  DoorOptions options = node.options();
  options.stderrFile = node.path("stderr");
  // With the log refused the door ends at once (75); with the error file refused, a port that
  // is not there gives the door something to report.
  options.env.push_back({"QUORVINE_COM2", node.path("no-such-tty")});
  DoorProcess door(options);
  door.waitFor(Side::Console,
               linked == "quorvine.log" ? "QUORVINE [path]{name}.CTL" : "THE NIGHT OWL BBS ...");
  EXPECT_EQ(door.waitExit(), 0);

  EXPECT_EQ(readFile(other), "the sysop's own\n");
  const std::string report = readFile(options.stderrFile);
  if (linked == "quorvine.log") {
    EXPECT_NE(report.find("error 75 (Path/File access error): open " + node.fields.logDir +
                          "quorvine.log: 2 links (refused)"),
              std::string::npos)
        << report;
    EXPECT_NE(readFile(node.fields.logDir + "quorvine.err").find("2 links (refused)"),
              std::string::npos);
  } else {
    // The console still has the report.
    EXPECT_NE(report.find("error 68 ("), std::string::npos) << report;
  }
}

INSTANTIATE_TEST_SUITE_P(Files, HardLinked, ::testing::Values("quorvine.log", "quorvine.err"),
                         [](const auto& info) {
                           return std::string(info.param) == "quorvine.log" ? "Log" : "ErrorFile";
                         });

}  // namespace
}  // namespace e2e
