#pragma once
// The sysop's diagnostics on Linux: one line at a time on standard error, which the platform
// points away from the caller's line when that is where it was.

#include <string>

#include "platform/Diagnostics.h"

namespace quorvine {

class PosixDiagnostics : public Diagnostics {
 public:
  void report(std::string_view line) override;
  void useLogDirectory(std::string_view logDir) override;
};

}  // namespace quorvine
