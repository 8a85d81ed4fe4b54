// The error file: the messages of the door's programs (tape, dsz, lrzsz's senders) never reach
// a caller whose line is the door's standard error; they go to $QUORVINE_ERRORS, else to
// "quorvine.err" in the log directory, which the programs find in their environment.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <ostream>

#include "tests/e2e/CallerPlay.h"
#include "tests/e2e/DemoNode.h"
#include "tests/e2e/Harness.h"

namespace e2e {
namespace {

// A restore that fails says why in the error file; the caller sees only the door's screens.
TEST(NativeDoor, TapesMessageGoesToTheErrorFileNotToTheCaller) {
  DemoNode node;
  node.writeControl();
  DoorOptions options = node.options();
  options.mode = LineMode::stdioTerminal;
  options.env.push_back({"TAPE", node.path("no-such-archive.tar")});
  DoorProcess door(options);
  playToNotAvailable(door, "z", "GAME.ZIP");
  EXPECT_EQ(door.waitExit(), 0);
  const std::string errors = readFile(node.fields.logDir + "quorvine.err");
  EXPECT_NE(errors.find("no-such-archive.tar"), std::string::npos) << errors;
  // tape's line carries the node and the caller the door named for it.
  bool stamped = false;
  for (const auto& line : errorFileLines(errors)) {
    if (!line.text.starts_with("tape: ")) continue;
    stamped = true;
    EXPECT_EQ(line.node, node.path("quorvine.ctl")) << errors;
    EXPECT_EQ(line.caller, "JOHN Q PUBLIC") << errors;
  }
  EXPECT_TRUE(stamped) << errors;
  EXPECT_EQ(door.transcript(Side::Modem).find("no-such-archive"), std::string::npos)
      << escapeBytes(door.transcript(Side::Modem));
  EXPECT_EQ(door.transcript(Side::Modem).find("tape:"), std::string::npos);
}

// What the door's programs are given: the error file's path and standard error pointed at it
// when standard error was the caller's line, and the caller's line in the table's form.
struct ChildView {
  const char* name;
  LineMode mode;
  bool sysopsErrorFile;
  bool upperCaseErrorFile;  // "QUORVINE.ERR" already there: found as the door finds its files
};

void PrintTo(const ChildView& view, std::ostream* out) {
  *out << view.name;
}

class ProgramsStarted : public ::testing::TestWithParam<ChildView> {};

TEST_P(ProgramsStarted, FindTheErrorFileAndTheCallersLine) {
  const ChildView& view = GetParam();
  DemoNode node;
  node.writeControl();
  const std::string seen = node.path("seen.txt");
  const std::string comspec = node.path("comspec.sh");
  {
    std::ofstream(comspec) << "#!/bin/sh\n"
                              "{ echo \"errors=$QUORVINE_ERRORS\"; echo \"com2=$QUORVINE_COM2\";\n"
                              "  echo \"stderr=$(readlink /proc/$$/fd/2)\"; } >> '" +
                                  seen + "'\n";
  }
  chmod(comspec.c_str(), 0755);
  const std::string sysops = node.path("sysop-errors.txt");
  std::string errorFile =
      node.fields.logDir + (view.upperCaseErrorFile ? "QUORVINE.ERR" : "quorvine.err");
  if (view.upperCaseErrorFile) std::ofstream(errorFile) << "earlier\n";
  if (view.sysopsErrorFile) errorFile = sysops;

  DoorOptions options = node.options();
  options.mode = view.mode;
  options.env.push_back({"COMSPEC", comspec});
  if (view.sysopsErrorFile) options.env.push_back({"QUORVINE_ERRORS", sysops});
  DoorProcess door(options);
  playToConfirmation(door, "z", "GAME.ZIP");
  door.send(Side::Modem, "Y");
  door.waitFor(Side::Modem, "THE NIGHT OWL BBS ...\r", Seconds(30));
  door.send(Side::Modem, "\r");
  EXPECT_EQ(door.waitExit(), 0);

  const std::string text = readFile(seen);
  EXPECT_NE(text.find("errors=" + errorFile + "\n"), std::string::npos) << text;
  const bool stdio = view.mode == LineMode::stdioTerminal;
  EXPECT_NE(text.find(stdio ? "com2=stdio\n" : "com2=" + std::string("/dev/pts/")),
            std::string::npos)
      << text;
  if (stdio) {
    EXPECT_NE(text.find("stderr=" + errorFile + "\n"), std::string::npos)
        << "standard error is not the caller's line: " << text;
  } else {
    EXPECT_NE(text.find("stderr=/dev/pts/"), std::string::npos)
        << "standard error apart from the caller's line is left as it was: " << text;
  }
  if (view.upperCaseErrorFile) {
    EXPECT_TRUE(readFile(errorFile).starts_with("earlier\n"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Setups, ProgramsStarted,
    ::testing::Values(
        ChildView{"StdioWithTheLogDirectorysErrorFile", LineMode::stdioTerminal, false, false},
        ChildView{"StdioWithAnExistingErrorFileInCapitals", LineMode::stdioTerminal, false, true},
        ChildView{"StdioWithTheSysopsErrorFile", LineMode::stdioTerminal, true, false},
        ChildView{"ModemWithTheLogDirectorysErrorFile", LineMode::consoleAndModem, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
