#pragma once
// The control file's ten fields written from readable settings, and read back for display.
// A sysop writes "name = value" lines; this turns them into the 360-byte record of ten
// space-filled 36-byte fields, refusing what the door could not use as meant.

#include <array>
#include <string>
#include <string_view>

namespace quorvine::ctl {

inline constexpr size_t kFieldWidth = 36;
inline constexpr size_t kFieldCount = 10;
inline constexpr std::array<std::string_view, kFieldCount> kFieldNames = {
    "bbsName",   "commPort", "commParams",     "logDir",  "downloadDir",
    "driverDir", "tapeDir",  "callerDataPath", "bbsType", "lockedSpeed"};

struct Settings {
  std::array<std::string, kFieldCount> values;
};

// Parses "name = value" lines; "#" starts a comment line; names match case-insensitively.
// Throws std::runtime_error naming the line for anything it refuses.
Settings parseSettings(std::string_view text);
// The 360-byte record. Throws std::runtime_error for a value the field cannot hold.
std::string buildRecord(const Settings& settings);
// The fields of a record as "name = value" lines (trailing blanks removed).
std::string describeRecord(std::string_view record);

}  // namespace quorvine::ctl
