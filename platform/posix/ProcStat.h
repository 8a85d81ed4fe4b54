#pragma once
// A process's line in /proc/PID/stat, read as the kernel writes it: "PID (COMMAND) STATE PPID
// PGRP SESSION TTY_NR ...". The command may hold blanks, parentheses and even line ends, so the
// line is cut at its last ")".

#include <sys/types.h>

#include <optional>
#include <string>

namespace quorvine {

// The fields after the command ("STATE PPID ..."), for `process` given as digits or as "self";
// nothing when the process is gone.
std::optional<std::string> statFieldsOf(const std::string& process);

// The parent's PID; nothing when the process is gone.
std::optional<pid_t> parentOf(pid_t pid);

}  // namespace quorvine
