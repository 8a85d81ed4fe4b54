#include "PosixDiagnostics.h"

#include <unistd.h>

#include <cerrno>

namespace quorvine {

void PosixDiagnostics::report(std::string_view line) {
  std::string text(line);
  text += '\n';
  // One write, so that lines of several nodes sharing one file do not interleave.
  while (::write(STDERR_FILENO, text.data(), text.size()) < 0 && errno == EINTR) {
  }
}

void PosixDiagnostics::useLogDirectory(std::string_view) {}

}  // namespace quorvine
