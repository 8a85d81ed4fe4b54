#pragma once
// Starting helper programs for the measurements. Every timed program is started by a small
// runner (this program run afresh) that forks, execs, reaps and reports: a fork from the
// benchmark itself would cost more the more memory the benchmark holds, and the child's
// ru_maxrss would count the benchmark's memory from before the exec.

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;
using Environment = std::vector<std::pair<std::string, std::string>>;

inline constexpr const char* kRunMeasuredMode = "--run-measured";

double secondsSince(Clock::time_point start);

struct Finished {
  double seconds = 0;        // from just before the fork to the reaping, in the runner
  long peakResidentKiB = 0;  // ru_maxrss from wait4: the program and the children it reaped
  int exitStatus = -1;       // -1: ended by a signal
};

// Runs argv[0] (a path) in `workDir` (empty: here) with standard output and error on
// /dev/null and `env` set over this program's environment, through the small runner. It returns
// once whatever the program left running has ended as well (untimed). Throws when it cannot be
// started, when it does not exit with status 0 unless `anyStatus`, or when what it left runs on.
Finished runToEnd(const std::vector<std::string>& argv, const std::string& workDir,
                  const Environment& env = {}, bool anyStatus = false);

// The runner's own work, in the fresh process: runs argv to its end and writes
// "SECONDS MAXRSS-KIB STATUS" to `reportPath`; returns 0 when it could.
int runMeasured(const char* reportPath, char** argv);

// A program's path on $PATH; throws when it is not installed.
std::string installed(const std::string& name);

// Blocks for `seconds` without using the CPU.
void pause(double seconds);

// A fresh directory under `parent`, removed with all it holds when this goes away.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& parent = "/tmp");
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Free bytes on the file system holding `path`.
unsigned long long freeBytes(const std::string& path);

// A shell word for `text` in single quotes.
std::string quoted(const std::string& text);

}  // namespace bench
