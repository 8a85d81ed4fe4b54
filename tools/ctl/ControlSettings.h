#pragma once
// The control file's ten fields written from readable settings, and read back for display.
// A sysop writes "name = value" lines; this turns them into the 360-byte record of ten
// space-filled 36-byte fields, refusing what the door could not use as meant: it would
// otherwise find out only when the next caller comes in, and end that call with an error.

#include <array>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "include/ControlRecord.h"

namespace quorvine::ctl {

using quorvine::ControlField;

inline constexpr size_t kFieldWidth = 36;
inline constexpr size_t kFieldCount = 10;
inline constexpr std::array<std::string_view, kFieldCount> kFieldNames = {
    "bbsName",   "commPort", "commParams",     "logDir",  "downloadDir",
    "driverDir", "tapeDir",  "callerDataPath", "bbsType", "lockedSpeed"};

struct Settings {
  std::array<std::string, kFieldCount> values;
};

// Settings text or values refused; what() names every problem, one a line.
class SettingsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Parses "name = value" lines; a line whose first non-blank is "#" is a comment; names match
// case-insensitively; blanks around a value are dropped. Throws SettingsError naming the line
// for a line it cannot read, an unknown name or a name given twice.
Settings parseSettings(std::string_view text);

// What the door would refuse or misread, one text per problem; empty when the settings are
// sound.
std::vector<std::string> settingsProblems(const Settings& settings);
// What the door accepts but is usually a slip: a directory prefix without its closing "/", one
// written with "\\" (the door reads it as "/", the shell would not), one with a blank.
std::vector<std::string> settingsWarnings(const Settings& settings);

// A speed in digits that the door opens a device at; the list of them as text ("75, 110, ...").
bool speedAccepted(std::string_view digits);
std::string acceptedSpeedsText();
// "\\" turned into "/", as the door reads a path.
std::string slashed(std::string_view path);
// logDir, downloadDir, driverDir and tapeDir.
std::vector<ControlField> directoryFields();

// The 360-byte record. Throws SettingsError listing every problem of settingsProblems.
std::string buildRecord(const Settings& settings);

// The fields of a control file as the door takes them (trailing blanks removed); missing bytes
// of a short file read as zero bytes, as the door reads them.
Settings settingsFromRecord(std::string_view record);
// A control file as "name = value" lines that parseSettings reads back, control bytes shown
// as "^" and a letter, followed by "#" lines for a short or long file and for every problem and
// warning.
std::string describeRecord(std::string_view record);

}  // namespace quorvine::ctl
