// make demo as a sysop meets it at a terminal: left idle, the call ends by the door's keyboard
// timeout, the demo says so, and it ends with status 0. libfaketime makes the 180 seconds pass
// in under two.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/e2e/Harness.h"

namespace {

TEST(Demo, LeftIdleAtATerminalEndsWithAClearMessageAndStatusZero) {
  char pattern[] = "/tmp/qdXXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;

  e2e::DoorOptions options;
  options.program = std::string(QUORVINE_BIN_DIR) + "/quorvine-demo";
  options.args = {dir + "/demo-node"};
  options.wrapper = {"faketime", "-f", "+0 x100"};
  {
    e2e::DoorProcess demo(options);
    demo.waitFor(e2e::Side::Console, "This terminal is the sysop's console", e2e::Seconds(30));
    demo.waitFor(e2e::Side::Console,
                 "The door's keyboard timeout (180 seconds without a key) sent the caller back "
                 "to the BBS; no file was sent.",
                 e2e::Seconds(60));
    EXPECT_EQ(demo.waitExit(e2e::Seconds(30)), 0);
  }
  std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
