#pragma once
// The pieces of the node check, each adding its lines to the report. They use the host's own
// calls as the door and its programs would meet them, with the account that runs the check.

#include <optional>
#include <string>
#include <vector>

#include "CheckReport.h"
#include "DoorReplica.h"
#include "NodeCheck.h"
#include "include/ControlRecord.h"
#include "include/ErrorNumbers.h"

namespace quorvine::ctl {

// The name of the account this process runs as ("uid 1000" when it has none).
std::string accountName();

// "error 75 (Path/File access error): DETAIL", as the door's report names a failure.
std::string doorErrorText(const DoorError& error);

// For a path that does not begin with "/": where it was looked for (the check's working
// directory, which stands for the one the BBS starts the door in). Empty for a whole path.
std::string relativeNote(const std::string& path);

// The directory that a prefix names on this machine, found as the door finds it ("\\" as "/",
// each component in whatever letter case it has on disk), ending in "/"; nothing when a
// component is missing.
std::optional<std::string> resolvedPrefix(const std::string& prefix);

// The directory that the door's files with this prefix land in, resolved as the door resolves
// its opens; checks that it exists and that this account may create files in it.
void checkDirectory(CheckReport& report, const std::string& field, const std::string& prefix);

// The caller-data file: one the door may open, in the format bbsType names, read by the door's
// own reader. Returns what the reader found, or nothing when it failed.
std::optional<CallerFacts> checkCallerData(CheckReport& report, DoorReplica& door,
                                           const ControlRecord& control);

// The caller's port: the device the table names exists, is a terminal, may be opened for
// reading and writing, is held by no other program (flock, the UUCP lock file), and takes the
// rate the door would open it at (`speed`; nothing when unknown).
void checkPortDevice(CheckReport& report, const std::string& subject, const std::string& device,
                     const std::optional<std::string>& speed);

// `tape` under tapeDir, `dsz` under driverDir (or on the search path when empty), and lrzsz's
// senders where dsz looks for them.
void checkPrograms(CheckReport& report, const std::string& tapeDir, const std::string& driverDir,
                   const EnvironmentLookup& environment);

// $TAPE opens as the adapter opens it, and its catalogue is there and describes it. Returns the
// names a caller could ask for that the catalogue lists (empty without one).
std::vector<std::string> checkTape(CheckReport& report, const EnvironmentLookup& environment);

// downloadDir has room for the largest file a caller can ask for, as the tape's catalogue lists
// it; nothing is said without a catalogue.
void checkDownloadRoom(CheckReport& report, const std::string& downloadDir,
                       const EnvironmentLookup& environment);

}  // namespace quorvine::ctl
