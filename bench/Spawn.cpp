#include "bench/Spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tests/support/Spawn.h"

namespace bench {

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

namespace {

constexpr auto kLeftoverLimit = std::chrono::seconds(30);

// What the program left running when it ended comes to the
// runner, which sees it end before the next run starts: no run may pay for another's leftovers.
// False when something is still running after the limit.
bool leftoversEnded() {
  const auto end = Clock::now() + kLeftoverLimit;
  for (;;) {
    const pid_t ended = waitpid(-1, nullptr, WNOHANG);
    // Several may have ended since the last look, so reaping goes on without a sleep until waitpid
    // gives 0 (some still run) or an error.
    if (ended > 0) continue;
    if (ended < 0 && errno == EINTR) continue;
    if (ended < 0) return true;  // ECHILD: none left
    if (Clock::now() >= end) return false;
    poll(nullptr, 0, 1);
  }
}

}  // namespace

int runMeasured(const char* reportPath, char** argv) {
  // Has to come before the fork: as subreaper this process inherits the program's orphaned
  // descendants, and without that waitpid(-1) in leftoversEnded would not see them.
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid < 0) return 125;
  if (pid == 0) {
    execv(argv[0], argv);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  // Waits for this pid alone, so that an orphan ending first is not taken for the program.
  while (wait4(pid, &status, 0, &usage) != pid) {
    if (errno != EINTR) return 125;
  }
  const double seconds = secondsSince(start);
  if (!leftoversEnded()) return 124;
  std::ofstream report(reportPath);
  report << seconds << " " << usage.ru_maxrss << " "
         << (WIFEXITED(status) ? WEXITSTATUS(status) : -1) << "\n";
  return report ? 0 : 125;
}

Finished runToEnd(const std::vector<std::string>& argv, const std::string& workDir,
                  const Environment& env, bool anyStatus) {
  char reportPattern[] = "/tmp/quorvine-bench-run-XXXXXX";
  const int reportFd = mkstemp(reportPattern);
  if (reportFd < 0) throw std::runtime_error("mkstemp failed");
  close(reportFd);
  const std::string reportPath = reportPattern;

  std::vector<std::string> wrapped = {"/proc/self/exe", kRunMeasuredMode, reportPath};
  wrapped.insert(wrapped.end(), argv.begin(), argv.end());
  testsupport::SpawnOptions options;
  options.environment = env;
  options.workDir = workDir;
  options.input = options.output = options.errors = testsupport::kDevNull;
  const int status = testsupport::waitFor(testsupport::spawn(wrapped, options));
  Finished result;
  std::ifstream report(reportPath);
  const bool reported =
      static_cast<bool>(report >> result.seconds >> result.peakResidentKiB >> result.exitStatus);
  std::remove(reportPath.c_str());
  if (WIFEXITED(status) && WEXITSTATUS(status) == 124)
    throw std::runtime_error(argv[0] + " left a process running " +
                             std::to_string(kLeftoverLimit.count()) + " s after it ended");
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !reported)
    throw std::runtime_error("the runner could not start " + argv[0]);
  if (!anyStatus && result.exitStatus != 0) {
    throw std::runtime_error(argv[0] + " ended with status " + std::to_string(result.exitStatus));
  }
  return result;
}

std::string installed(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  throw std::runtime_error(name + " is not installed");
}

void pause(double seconds) {
  const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::duration<double>(seconds));
  for (;;) {
    // Rounded up: with 0.3 ms left poll sleeps 1 ms, where rounding down would give 0 and end the
    // pause early. An interrupted poll goes round again with the time still left.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
    if (left <= 0) return;
    poll(nullptr, 0, static_cast<int>(left));
  }
}

ScratchDir::ScratchDir(const std::string& parent) {
  std::string pattern = parent + "/quorvine-bench-XXXXXX";
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed under " + parent);
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

unsigned long long freeBytes(const std::string& path) {
  struct statvfs info {};
  if (statvfs(path.c_str(), &info) != 0) return 0;
  // f_bavail counts the blocks open to unprivileged users in units of f_frsize. A failed statvfs
  // gives 0, the same as a full file system.
  return static_cast<unsigned long long>(info.f_bavail) * info.f_frsize;
}

std::string quoted(const std::string& text) {
  std::string out = "'";
  // A single-quoted shell word cannot hold a quote, so each one closes the word, adds an escaped
  // quote and reopens it: it's becomes 'it'\''s'.
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace bench
