#pragma once
// What the kernel accounts for a running process, read from /proc.

#include <sys/types.h>

#include <optional>

namespace bench {

// User plus system CPU time so far (utime + stime of /proc/PID/stat), in seconds. A zombie
// still reports its times; nothing once it has been reaped.
std::optional<double> cpuSeconds(pid_t pid);

// The resident-set high-water mark (VmHWM of /proc/PID/status) in KiB; nothing once the
// process has ended.
std::optional<long> peakResidentKiB(pid_t pid);

}  // namespace bench
