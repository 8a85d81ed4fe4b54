// The hardening suite's entry: the GoogleTest runner, or the process-group watcher when the
// suite starts itself in front of a door.

#include <gtest/gtest.h>

#include <cstring>

#include "tests/hardening/GroupWatch.h"

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], hardening::kWatchGroupFlag) == 0)
    return hardening::watchGroupMain(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
