// The door's conventions as a program: --help and --version answer and end, taking no terminal
// and reading no control file (any other tail is the control file's name, so a control file
// called "--help" is given as ./--help); and the console's colours and attributes are reset
// when the door has written to it.

#include <gtest/gtest.h>

#include <cstdio>

#include "tests/e2e/DemoNode.h"
#include "tests/e2e/Harness.h"
#include "tests/e2e/Screen.h"

namespace e2e {
namespace {

std::string outputOf(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[512];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    if (pclose(pipe) != 0) out += "(exit status not 0)";
  }
  return out;
}

TEST(ProgramConventions, HelpAndVersionAnswerAndEnd) {
  const std::string door = std::string(QUORVINE_BIN_DIR) + "/quorvine";
  const std::string help = outputOf(door + " --help </dev/null");
  EXPECT_TRUE(help.starts_with("Usage: quorvine [CONTROL-FILE]\n")) << help;
  EXPECT_NE(help.find("QUORVINE_COM1, QUORVINE_COM2"), std::string::npos) << help;
  EXPECT_EQ(outputOf(door + " --version </dev/null"), "quorvine 1.0\n");
}

TEST(ProgramConventions, AControlFileNamedLikeAnOptionIsGivenWithItsDirectory) {
  DemoNode node;
  node.writeControl("--help");
  for (auto [tail, found] : {std::pair{"./--help", true}, std::pair{"--help --help", false}}) {
    SCOPED_TRACE(tail);
    DoorOptions options = node.options();
    options.args = {tail};
    DoorProcess door(options);
    if (found) {
      door.waitFor(Side::Modem, "Select: ");
      door.send(Side::Console, "\x1b[21~");
    }
    EXPECT_EQ(door.waitExit(), 0);
    if (!found) {
      EXPECT_NE(door.transcript(Side::Console).find("--HELP --HELP not found"), std::string::npos)
          << escapeBytes(door.transcript(Side::Console));
    }
  }
}

// The caller's colours must not stay on the sysop's console after the door: its last bytes there
// are the terminal's own attribute reset (terminfo's sgr0, here xterm's).
TEST(ProgramConventions, TheConsoleIsLeftWithItsAttributesReset) {
  DemoNode node;
  node.writeWildcatCaller("JOHN Q PUBLIC", "2400", true);
  node.writeControl();
  DoorProcess door(node.options());
  door.waitFor(Side::Console, "Select: ");
  door.send(Side::Console, "\x1b[21~");
  EXPECT_EQ(door.waitExit(), 0);
  const std::string& console = door.transcript(Side::Console);
  EXPECT_NE(console.find("\x1b[0;1;33;40m"), std::string::npos) << "the door wrote in colour";
  EXPECT_TRUE(console.ends_with("\x1b(B\x1b[m"))
      << escapeBytes(console.substr(console.size() - 40));
}

}  // namespace
}  // namespace e2e
