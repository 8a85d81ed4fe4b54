#pragma once
// The modem-line simulator's state file, as a test reads and switches it.

#include <map>
#include <string>

namespace e2e {

// "cts=1 dsr=1 dcd=1 dtr=0 rts=0" as a map from line name to 0 or 1.
std::map<std::string, int> readModemLines(const std::string& stateFile);

// Sets the lines the modem drives, keeping DTR and RTS as the door left them; replaces the file
// by rename so the door never reads half a line.
void setModemLines(const std::string& stateFile, int cts, int dsr, int dcd);

}  // namespace e2e
