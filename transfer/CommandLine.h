#pragma once
// Running command lines through the command interpreter, and the pieces they are built from.

#include <cstddef>
#include <string>
#include <string_view>

#include "ProgramWatch.h"
#include "include/Door.h"
#include "platform/ProcessRunner.h"

namespace quorvine {

// The longest command line the interpreter is given, counted on the text as built.
inline constexpr size_t kMaxCommandLine = 124;

// A host path as one word of the shell: unchanged when it holds only letters, digits and
// "/ . _ - + @ :", else in single quotes (a quote inside as '\'').
std::string shellWord(std::string_view hostPath);

// The program `program` under the directory prefix `prefix` (tapeDir, driverDir), resolved as
// the door's opens resolve names and made one shell word; an empty prefix leaves the program to
// the command search path.
std::string programPath(Door& door, std::string_view prefix, std::string_view program);

// What the programs the door starts find in their environment besides the door's own: the
// caller's connection speed (QUORVINE_CALLER_SPEED), by which the protocol driver times the
// transfer.
Environment commandEnvironment(const Door& door);

// Runs the line under `watch` and returns the interpreter's exit status; watch.cut() then says
// whether the door ended it. The protocol driver gets the serial port and the console handed
// over; the tape software needs neither, so the door keeps both to show the status line and to
// read the hot key. Raises 5 for a line of more than 124 characters or an interpreter that
// cannot be started, 7 when there is no memory to start it.
int runCommandLine(Door& door, std::string_view commandLine, ProgramWatch& watch);

}  // namespace quorvine
