#pragma once
// A process's line in /proc/PID/stat, read as the kernel writes it: "PID (COMMAND) STATE PPID
// PGRP SESSION TTY_NR ...". The command may hold blanks, parentheses and even line ends, so the
// line is cut at its last ")".

#include <sys/types.h>

#include <optional>
#include <string>

namespace quorvine {

// The whole text of a file under /proc, read with plain reads; nothing when it cannot be read.
// A process that ends between the open and the read makes the read fail (ESRCH), which a C++
// stream would raise as an exception: a door that looks at its children must never end on that.
std::optional<std::string> procFileText(const std::string& path);
// The rest of an open file, read to its end; nothing when a read fails.
std::optional<std::string> readWholeFile(int fd);

// The fields after the command ("STATE PPID ..."), for `process` given as digits or as "self";
// nothing when the process is gone.
std::optional<std::string> statFieldsOf(const std::string& process);

// The parent's PID; nothing when the process is gone.
std::optional<pid_t> parentOf(pid_t pid);

}  // namespace quorvine
