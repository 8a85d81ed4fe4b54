#pragma once
// A child's peak memory, measured from a small process. ru_maxrss counts the memory a process
// had before its exec, and a child forked from this (large) benchmark starts out as large as
// the benchmark; so the benchmark runs itself afresh, small, to start the program and report
// the program's own figure.

#include <string>
#include <vector>

namespace bench {

inline constexpr const char* kPeakMemoryOf = "--peak-memory-of";

// In the fresh process: runs argv (a path first) to its end and writes its ru_maxrss in KiB
// to `reportPath`; returns the program's exit status.
int reportPeakMemory(const char* reportPath, char** argv);

// Runs the program through a fresh copy of the benchmark; its peak in KiB. Throws when it fails.
long peakMemoryKiB(const std::vector<std::string>& argv,
                   const std::vector<std::pair<std::string, std::string>>& env,
                   const std::string& reportPath);

}  // namespace bench
