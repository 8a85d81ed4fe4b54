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

  std::vector<std::string> lines;
  std::string logDir;
};

}  // namespace quorvine::testing
