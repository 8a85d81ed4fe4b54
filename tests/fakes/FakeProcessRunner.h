#pragma once
// A command interpreter that records the lines it was asked to run and the variables it was
// given and, when told, acts them out (for example by leaving the restored copy in the fake
// file system) and ends with a chosen exit status.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "include/ErrorNumbers.h"
#include "platform/ProcessRunner.h"

namespace quorvine::testing {

class FakeProcessRunner : public ProcessRunner {
 public:
  int run(std::string_view commandLine, const Environment& environment) override {
    commands.emplace_back(commandLine);
    environments.push_back(environment);
    if (failWith) raiseError(failWith, "fake interpreter");
    if (onRun) onRun(commandLine);
    return exitStatusOf ? exitStatusOf(commandLine) : 0;
  }

  // The value of `name` given to the last run, or nothing.
  std::optional<std::string> lastVariable(const std::string& name) const {
    if (environments.empty()) return std::nullopt;
    for (const auto& variable : environments.back())
      if (variable.name == name) return variable.value;
    return std::nullopt;
  }

  std::vector<std::string> commands;
  std::vector<Environment> environments;
  std::function<void(std::string_view)> onRun;
  std::function<int(std::string_view)> exitStatusOf;  // unset: every run ends with 0
  int failWith = 0;
};

}  // namespace quorvine::testing
