#pragma once
// Starting helper programs for the measurements, timed from just before the fork.

#include <chrono>
#include <string>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start);

struct Finished {
  double seconds = 0;        // from just before the fork to the reaping
  long peakResidentKiB = 0;  // ru_maxrss from wait4: the child and any children it reaped
  int exitStatus = -1;       // -1: ended by a signal
};

// Runs argv[0] (a path) in `workDir` with standard output and error on /dev/null and waits for
// it. Throws when it cannot be started or does not exit with status 0.
Finished runToEnd(const std::vector<std::string>& argv, const std::string& workDir,
                  const std::vector<std::pair<std::string, std::string>>& env = {});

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

}  // namespace bench
