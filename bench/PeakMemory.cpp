/*
 * Measures in two stages: peakMemoryKiB starts the running executable again with a flag and a
 * report path, and reportPeakMemory forks, execs and waits for the program, passing the figure
 * back through that file.
 */
#include "bench/PeakMemory.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>

#include "bench/Spawn.h"

namespace bench {

int reportPeakMemory(const char* reportPath, char** argv) {
  const pid_t pid = fork();
  if (pid < 0) return 125;
  if (pid == 0) {
    execv(argv[0], argv);
    // Reached only when execv fails; _exit leaves the parent's exit handlers and buffered output
    // alone.
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return 125;
  std::ofstream(reportPath) << usage.ru_maxrss << "\n";
  return WIFEXITED(status) ? WEXITSTATUS(status) : 125;
}

long peakMemoryKiB(const std::vector<std::string>& argv,
                   const std::vector<std::pair<std::string, std::string>>& env,
                   const std::string& reportPath) {
  std::vector<std::string> wrapped = {"/proc/self/exe", kPeakMemoryOf, reportPath};
  wrapped.insert(wrapped.end(), argv.begin(), argv.end());
  runToEnd(wrapped, "", env);
  long kib = 0;
  if (!(std::ifstream(reportPath) >> kib)) throw std::runtime_error("no peak memory reported");
  return kib;
}

}  // namespace bench
