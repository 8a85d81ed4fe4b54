#pragma once
// One door run for the hardening tests: the real door behind the group watcher, on the
// harness's pseudo-terminals, and the checks every such run must pass whatever ended it: exit
// status 0 and no signal, nothing left running, the console's settings as they were, and a
// whole log group with an ending that fits.

#include <termios.h>

#include <string>
#include <vector>

#include "tests/e2e/DemoNode.h"
#include "tests/e2e/Harness.h"
#include "tests/hardening/GroupWatch.h"

namespace hardening {

using e2e::DemoNode;
using e2e::DoorOptions;
using e2e::DoorProcess;
using e2e::Seconds;
using e2e::Side;

// Options for a run in `node` behind the watcher, which reports to reportPath(node). With
// `fastClock` the door and what it starts run under libfaketime at a hundred times real speed,
// so the 180-second keyboard timeout passes in under two.
DoorOptions watchedOptions(const DemoNode& node, bool fastClock);
// The same with the door's clock at `speedUp` times real speed ("x1000"; empty: real time).
DoorOptions watchedOptionsWithClock(const DemoNode& node, const std::string& speedUp);
std::string reportPath(const DemoNode& node);

// The settings of a console before any door took it: those of a fresh pseudo-terminal.
termios freshConsoleSettings();

// One line of a log group after its opening lines: marker and text, the stamp between them.
struct LogEntry {
  std::string marker;
  std::string text;
};
using Ending = std::vector<LogEntry>;  // the entries that close a group, in order

LogEntry lostCarrierEntry();
LogEntry keyboardTimeoutEntry();
LogEntry downloadedEntry(const std::string& fileName, const std::string& protocol);
LogEntry downloadFailedEntry(const std::string& fileName, const std::string& protocol);
LogEntry notAvailableEntry(const std::string& fileName);

// What is wrong with a run that has ended (empty: nothing). `allowedEndings` lists the closing
// entries that fit how the run was ended; an empty Ending in it allows a group without one.
struct RunChecks {
  std::string callerName = "JOHN Q PUBLIC";
  std::vector<Ending> allowedEndings;
  // Hostile runs cannot know their ending: any well-formed closing entries will do.
  bool anyWellFormedEnding = false;
  // Nodes that share one log have it checked as a whole instead.
  bool ownLog = true;
};
std::vector<std::string> endedRunProblems(const DemoNode& node, DoorProcess& door,
                                          const termios& consoleBefore, const RunChecks& checks);

// Waits for the door to end and returns what is wrong; a door that does not end in time is
// killed and reported.
std::vector<std::string> finishRun(const DemoNode& node, DoorProcess& door,
                                   const termios& consoleBefore, const RunChecks& checks,
                                   Seconds deadline);

// The caller hangs up: the master of the caller's pseudo-terminal goes away. Its descriptor
// number is kept (by a descriptor that never becomes readable), so the harness keeps working.
void hangUpCaller(DoorProcess& door);

using e2e::crlfLines;

}  // namespace hardening
