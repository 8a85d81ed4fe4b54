// Errors at the start, one table: a port the device table does not have, a refused port setting,
// a DOOR32.SYS local session and a telnet:FD or fd:FD entry that names no inherited socket. Each
// shows as every error at the start does (console, silent line, log), the sysop's report says
// why where it has a reason to give, and the door makes nothing in the node's directory.

#include <dirent.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <set>
#include <string>

#include "tests/e2e/DemoNode.h"
#include "tests/e2e/Harness.h"
#include "tests/e2e/StartUpError.h"
#include "tests/support/DropFiles.h"

namespace e2e {
namespace {

std::set<std::string> entriesOf(const std::string& dir) {
  std::set<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* entry = readdir(d)) names.insert(entry->d_name);
    closedir(d);
  }
  return names;
}

struct StartUpCase {
  const char* label;
  int error;
  std::function<void(DemoNode&, DoorOptions&)> setUp;  // after the control file is written
  const char* report;                                  // in the sysop's report; "" for none
  std::function<void(DemoNode&)> fields = [](DemoNode&) {};
  size_t logLines = 5;  // the call's group; 1 where the error comes before the caller is known
};

void PrintTo(const StartUpCase& c, std::ostream* os) {
  *os << c.label;
}

std::function<void(DemoNode&)> commPort(const char* port) {
  return [port](DemoNode& node) { node.fields.commPort = port; };
}

std::function<void(DemoNode&, DoorOptions&)> lineEntry(const char* entry) {
  return [entry](DemoNode&, DoorOptions& options) {
    options.env.push_back({"QUORVINE_COM2", entry});
  };
}

const auto kAsLaidOut = [](DemoNode&, DoorOptions&) {};

class StartUpError : public ::testing::TestWithParam<StartUpCase> {};

TEST_P(StartUpError, ShowsOnTheConsoleAndInTheLogAndCreatesNothing) {
  const StartUpCase& c = GetParam();
  DemoNode node;
  c.fields(node);
  node.writeControl();
  DoorOptions options = node.options();
  options.stderrFile = node.path("logs/stderr");  // the sysop's report apart from the console
  c.setUp(node, options);
  const auto before = entriesOf(node.dir());
  DoorProcess door(options);
  expectStartUpError(door, node, c.error, c.logLines);
  EXPECT_EQ(entriesOf(node.dir()), before);
  if (*c.report) {
    EXPECT_NE(readFile(options.stderrFile).find(c.report), std::string::npos)
        << readFile(options.stderrFile);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartUpError,
    ::testing::Values(
        // A port name other than COM1: or COM2: is no port: nothing is opened, and no file is
        // made where the name would put one.
        StartUpCase{"PortCom3", 68, kAsLaidOut, "", commPort("COM3:")},
        StartUpCase{"PortComTwoWithoutColon", 68, kAsLaidOut, "", commPort("COM2")},
        StartUpCase{"PortAFileName", 68, kAsLaidOut, "", commPort("CAPTURE.TXT")},
        StartUpCase{"PortAPrinter", 68, kAsLaidOut, "", commPort("LPT1:")},
        StartUpCase{"RefusedPortSetting", 64, kAsLaidOut, "error 64 (Bad file name): ",
                    [](DemoNode& node) { node.fields.commParams = "N,8,1,XX"; }},
        // A local session has no caller's line.
        StartUpCase{"Door32LocalSession", 68, kAsLaidOut, "names a local session (line type 0)",
                    [](DemoNode& node) {
                      node.fields.bbsType = "DOOR32";
                      node.fields.callerDataPath = node.path("door32.sys");
                      std::ofstream(node.fields.callerDataPath) << dropfiles::textFile(
                          dropfiles::door32Lines("0", "0", "38400", "1", "SYSOP"), "\n");
                    },
                    1},
        // What the door's descriptor must be for telnet:FD and fd:FD: an inherited socket.
        StartUpCase{"TelnetDescriptorNotOpen", 68, lineEntry("telnet:7"), ""},
        StartUpCase{"TelnetWithoutDescriptor", 68, lineEntry("telnet:"), ""},
        StartUpCase{"TelnetDescriptorNotANumber", 68, lineEntry("telnet:x"), ""},
        StartUpCase{"FdDescriptorNotOpen", 68, lineEntry("fd:7"), ""},
        StartUpCase{"TelnetDescriptorOutOfRange", 68, lineEntry("telnet:99999999999"), ""}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace e2e
