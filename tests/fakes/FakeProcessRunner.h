#pragma once
// A command interpreter that records the lines it was asked to run and, when told, acts them
// out (for example by leaving the restored copy in the fake file system).

#include <functional>
#include <string>
#include <vector>

#include "include/ErrorNumbers.h"
#include "platform/ProcessRunner.h"

namespace quorvine::testing {

class FakeProcessRunner : public ProcessRunner {
 public:
  void run(std::string_view commandLine) override {
    commands.emplace_back(commandLine);
    if (failWith) raiseError(failWith, "fake interpreter");
    if (onRun) onRun(commandLine);
  }
  std::vector<std::string> commands;
  std::function<void(std::string_view)> onRun;
  int failWith = 0;
};

}  // namespace quorvine::testing
