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

extern char** environ;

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
    if (ended > 0) continue;
    if (ended < 0 && errno == EINTR) continue;
    if (ended < 0) return true;  // ECHILD: none left
    if (Clock::now() >= end) return false;
    poll(nullptr, 0, 1);
  }
}

}  // namespace

int runMeasured(const char* reportPath, char** argv) {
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

  std::vector<std::string> envStrings;
  for (char** entry = environ; *entry; ++entry) envStrings.emplace_back(*entry);
  for (const auto& setting : env) {
    const std::string prefix = setting.first + "=";
    std::erase_if(envStrings, [&](const std::string& e) { return e.starts_with(prefix); });
    envStrings.push_back(prefix + setting.second);
  }
  std::vector<std::string> wrapped = {"/proc/self/exe", kRunMeasuredMode, reportPath};
  wrapped.insert(wrapped.end(), argv.begin(), argv.end());
  std::vector<char*> args, envp;
  for (std::string& arg : wrapped) args.push_back(arg.data());
  args.push_back(nullptr);
  for (std::string& entry : envStrings) envp.push_back(entry.data());
  envp.push_back(nullptr);

  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    if (!workDir.empty() && chdir(workDir.c_str()) != 0) _exit(126);
    close_range(3, ~0U, 0);
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  }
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
  return static_cast<unsigned long long>(info.f_bavail) * info.f_frsize;
}

std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace bench
