#pragma once
// Diagnostics that keep what the door reported, for a test to read.

#include <string>
#include <vector>

#include "platform/Diagnostics.h"

namespace quorvine::testing {

class FakeDiagnostics : public Diagnostics {
 public:
  void report(std::string_view line) override { lines.emplace_back(line); }
  void useLogDirectory(std::string_view logDir) override { this->logDir = std::string(logDir); }
  void identifyCall(std::string_view controlFile, std::string_view callerName) override {
    node = std::string(controlFile);
    caller = std::string(callerName);
  }

  std::vector<std::string> lines;
  std::string logDir;
  std::string node;
  std::string caller;
};

}  // namespace quorvine::testing
