#pragma once
// The one way an error at the start shows: the door ends with status 0 after "ERROR  n" and the
// way back on the console, says nothing on the caller's line, and its log ends with the error:
// the fifth line of the call's group, or the only line where the error comes before the caller
// is known.

#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/DemoNode.h"
#include "tests/e2e/Harness.h"
#include "tests/e2e/LogPatterns.h"
#include "tests/e2e/Screen.h"

namespace e2e {

inline void expectStartUpError(DoorProcess& door, const DemoNode& node, int error,
                               size_t logLines = 5) {
  const std::string number = "ERROR  " + std::to_string(error) + " ";
  EXPECT_EQ(door.waitExit(), 0);
  EXPECT_EQ(escapeBytes(withoutDisplayControls(door.transcript(Side::Console))),
            escapeBytes(number + " Returning to " + node.fields.bbsName + " ...\r\n"));
  EXPECT_EQ(door.transcript(Side::Modem), "") << escapeBytes(door.transcript(Side::Modem));
  const auto lines = node.logLines();
  ASSERT_EQ(lines.size(), logLines) << escapeBytes(node.log());
  EXPECT_TRUE(isLogEntry(lines.back(), "* ", " Unknown " + number + ", Returning to BBS..."))
      << lines.back();
}

}  // namespace e2e
