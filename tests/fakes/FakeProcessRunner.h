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
  int run(std::string_view commandLine, const Environment& environment, RunWatch* watch) override {
    commands.emplace_back(commandLine);
    environments.push_back(environment);
    watched.push_back(watch != nullptr);
    progressOffered.push_back(watch != nullptr && watch->wantsProgress());
    if (failWith) raiseError(failWith, "fake interpreter");
    if (onRun) onRun(commandLine);
    // The program's run as the watch sees it: each piece of progress (when it is given a
    // descriptor), what happens outside meanwhile, and the watch's look after each.
    if (watch != nullptr) {
      const bool progress = watch->wantsProgress();
      for (size_t i = 0; i < (progress ? progressPieces.size() : 0); ++i) {
        watch->progress(progressPieces[i]);
        if (whileRunning) whileRunning();
        if (watch->endNow()) return 128 + 15;
      }
      for (int i = 0; i < looks; ++i) {
        if (whileRunning) whileRunning();
        if (watch->endNow()) return 128 + 15;
      }
    }
    return exitStatusOf ? exitStatusOf(commandLine) : 0;
  }

  bool progressShown() const override { return showProgress; }

  // The value of `name` given to the last run, or nothing.
  std::optional<std::string> lastVariable(const std::string& name) const {
    if (environments.empty()) return std::nullopt;
    for (const auto& variable : environments.back())
      if (variable.name == name) return variable.value;
    return std::nullopt;
  }

  std::vector<std::string> commands;
  std::vector<Environment> environments;
  std::vector<bool> watched;          // each run had a watch
  std::vector<bool> progressOffered;  // each run's watch asked for a progress descriptor
  // What the program writes on its progress descriptor, piece by piece, when it is given one.
  std::vector<std::string> progressPieces;
  // What happens outside while the program runs (a hang-up, a signal, a key), before the
  // watch's last look.
  std::function<void()> whileRunning;
  int looks = 1;  // the watch's looks after the progress, each after whileRunning
  std::function<void(std::string_view)> onRun;
  std::function<int(std::string_view)> exitStatusOf;  // unset: every run ends with 0
  int failWith = 0;
  bool showProgress = false;  // QUORVINE_PROGRESS=yes
};

}  // namespace quorvine::testing
