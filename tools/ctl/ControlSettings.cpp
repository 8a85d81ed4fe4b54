/*
 * Carries the control file's settings between three forms: readable text, a Settings array indexed
 * by ControlField, and the fixed-width record. parseSettings fills the array without judging the
 * values; settingsProblems judges them, and buildRecord writes nothing while a problem remains, so
 * its padding can rely on lengths already checked. The other way, settingsFromRecord loads the
 * bytes through ControlRecord, and describeRecord prints them with problems and warnings as "#"
 * lines. Warnings do not stop a record from being built.
 */
#include "ControlSettings.h"

#include <algorithm>

#include "channels/PortSettings.h"
#include "config/CallerData.h"
#include "include/ControlRecord.h"
#include "include/ErrorNumbers.h"
#include "include/Text.h"

namespace quorvine::ctl {
namespace {

// The header repeats the record's two dimensions; a change of layout in ControlRecord stops the
// build here instead of shifting every field. The order of kFieldNames is not covered: it has to
// follow ControlField, whose values index it.
static_assert(kFieldWidth == ControlRecord::kFieldWidth);
static_assert(kFieldCount == ControlRecord::kFieldCount);

// Only the port settings are checked while the caller's speed is unknown; any accepted one does.
constexpr const char* kSampleSpeed = "2400";

constexpr ControlField kDirectoryFields[] = {ControlField::logDir, ControlField::downloadDir,
                                             ControlField::driverDir, ControlField::tapeDir};

// The reference points into `settings` and is good only as long as that object lives.
const std::string& value(const Settings& settings, ControlField field) {
  return settings.values[static_cast<size_t>(field)];
}

std::string_view name(ControlField field) {
  return kFieldNames[static_cast<size_t>(field)];
}

// "\r" counts as a blank so that lines ending in CR LF parse too. For "  a b\r" begin is 2 and end
// is 4, so three characters remain: "a b". Text of blanks alone returns early, because substr
// would throw at npos.
std::string trim(std::string_view text) {
  size_t begin = text.find_first_not_of(" \t\r");
  if (begin == std::string_view::npos) return {};
  size_t end = text.find_last_not_of(" \t\r");
  return std::string(text.substr(begin, end - begin + 1));
}

// The result is also the field's ControlField value and its place in Settings::values. -1 means no
// such name and must be ruled out before indexing.
int fieldIndex(std::string_view wanted) {
  for (size_t i = 0; i < kFieldCount; ++i)
    if (toLowerAscii(wanted) == toLowerAscii(kFieldNames[i])) return static_cast<int>(i);
  return -1;
}

[[noreturn]] void refuseLine(size_t lineNumber, const std::string& why) {
  throw SettingsError("line " + std::to_string(lineNumber) + ": " + why);
}

// Without the cast, a platform with signed char would see bytes from 128 up as negative, below 32,
// and refuse accented letters.
bool isControlByte(char c) {
  auto byte = static_cast<unsigned char>(c);
  return byte < 32 || byte == 127;
}

}  // namespace

// The limit of six digits keeps std::stoul and the cast within range: at most 999999. Leading
// zeros count as digits, so "002400" is read as 2400 while "0002400" is refused. The qualified
// name reaches the numeric function that this one hides.
bool speedAccepted(std::string_view digits) {
  if (!allDigits(digits) || digits.size() > 6) return false;
  return quorvine::speedAccepted(static_cast<uint32_t>(std::stoul(std::string(digits))));
}

std::string acceptedSpeedsText() {
  std::string text;
  for (uint32_t speed : quorvine::acceptedSpeeds())
    text += (text.empty() ? "" : ", ") + std::to_string(speed);
  return text;
}

namespace {

// Lengths are counted in bytes, so a UTF-8 letter outside ASCII takes more than one of the 36.
// buildRecord depends on this check: its padding count is unsigned and would wrap for a longer
// value.
void checkBytes(const Settings& settings, std::vector<std::string>& problems) {
  for (size_t i = 0; i < kFieldCount; ++i) {
    const std::string& text = settings.values[i];
    if (text.size() > kFieldWidth)
      problems.push_back(std::string(kFieldNames[i]) + " is " + std::to_string(text.size()) +
                         " bytes long; the field holds 36");
    if (std::any_of(text.begin(), text.end(), isControlByte))
      problems.push_back(std::string(kFieldNames[i]) + " holds a control character");
  }
}

// Refuses a fixed speed the door could not open a device at.
void checkLockedSpeed(const Settings& settings, std::vector<std::string>& problems) {
  const std::string& speed = value(settings, ControlField::lockedSpeed);
  // NO passes in any letter case; anything else is judged as a speed.
  if (toUpperAscii(speed) == "NO") return;
  if (!allDigits(speed)) {
    problems.push_back("lockedSpeed must be NO or a speed in digits");
  } else if (!speedAccepted(speed)) {
    problems.push_back("lockedSpeed " + speed + " is not a speed the door opens at (" +
                       acceptedSpeedsText() + ")");
  }
}

// Reads the port settings with the door's own reader, so the refusal is the one the door
// would give at the next call.
void checkPort(const Settings& settings, std::vector<std::string>& problems) {
  const std::string& port = value(settings, ControlField::commPort);
  if (!portIndexOf(port)) {
    problems.push_back("commPort must be COM1: or COM2:, with the colon");
    // The spec read below starts with the port, so a bad port would be reported a second time as a
    // fault of commParams.
    return;
  }
  // The speed is judged on its own; a sample one keeps a refused speed from reading as a
  // refusal of commParams.
  try {
    // With COM1: and "N,8,1" the reader is given "COM1:2400,N,8,1".
    PortSettings read =
        readPortSpec(port + kSampleSpeed + "," + value(settings, ControlField::commParams));
    // The reader can return this pair without an error, so it is refused separately. Even parity
    // with 7 data bits passes this test.
    if (read.parity != 'N' && read.dataBits == 8)
      problems.push_back("commParams: a parity other than N cannot go with 8 data bits");
  } catch (const DoorError& refused) {
    problems.push_back("commParams: " +
                       (refused.detail().empty() ? std::string(refused.what()) : refused.detail()));
  }
}

std::string visible(std::string_view text) {
  return visibleControlBytes(text);
}

}  // namespace

// A name that is not given leaves its field empty; that is no error here, and settingsProblems
// decides later which fields may be empty.
Settings parseSettings(std::string_view text) {
  Settings settings;
  std::array<bool, kFieldCount> seen{};
  size_t lineNumber = 0;
  while (!text.empty()) {
    size_t cut = text.find('\n');
    std::string_view line = text.substr(0, cut);
    // A last line without "\n" has cut at npos: substr(0, npos) has taken all that was left, and
    // the empty view set here ends the loop.
    text = cut == std::string_view::npos ? std::string_view() : text.substr(cut + 1);
    ++lineNumber;
    std::string content = trim(line);
    // Only a "#" at the start makes a comment; one further along stays part of the value.
    if (content.empty() || content[0] == '#') continue;
    // The first "=" divides the line, so a value may itself contain "=".
    size_t equals = content.find('=');
    if (equals == std::string::npos) refuseLine(lineNumber, "expected name = value");
    std::string key = trim(std::string_view(content).substr(0, equals));
    int index = fieldIndex(key);
    if (index < 0) refuseLine(lineNumber, "unknown setting \"" + visible(key) + "\"");
    // A separate array remembers the names, because an empty value could not tell "logDir =" from
    // a name not yet seen. The index is not negative here: refuseLine does not return.
    if (seen[index]) refuseLine(lineNumber, "\"" + key + "\" given twice");
    seen[index] = true;
    // Leading blanks of a value are not kept: a sysop aligns the "=" signs freely.
    settings.values[index] = trim(std::string_view(content).substr(equals + 1));
  }
  return settings;
}

// Every check runs even after one has found something, so the sysop can correct all of it in one
// pass.
std::vector<std::string> settingsProblems(const Settings& settings) {
  std::vector<std::string> problems;
  checkBytes(settings, problems);
  checkLockedSpeed(settings, problems);
  checkPort(settings, problems);
  const std::string& type = value(settings, ControlField::bbsType);
  // The door compares the type exactly: "wildcat" would not be recognised.
  if (!isCallerDataFormat(type))
    problems.push_back("bbsType must be OPUS, WILDCAT, RBBS, DOORSYS or DOOR32, in capitals");
  if (value(settings, ControlField::callerDataPath).empty())
    problems.push_back("callerDataPath is empty; it names the caller-data file the BBS writes");
  return problems;
}

// The three tests are independent: "C:\BBS DL" draws all three warnings, while an empty prefix
// draws none.
std::vector<std::string> settingsWarnings(const Settings& settings) {
  std::vector<std::string> warnings;
  for (ControlField field : kDirectoryFields) {
    const std::string& prefix = value(settings, field);
    const std::string named = std::string(name(field)) + " " + visible(prefix);
    if (!prefix.empty() && prefix.back() != '/' && prefix.back() != '\\')
      warnings.push_back(named +
                         " does not end in \"/\"; names are joined to it with nothing between");
    if (prefix.find('\\') != std::string::npos)
      warnings.push_back(named + " holds \"\\\"; the door reads it as \"/\": write " +
                         visible(slashed(prefix)));
    if (prefix.find(' ') != std::string::npos)
      warnings.push_back(named +
                         " holds a blank; the door quotes it in its command lines, which makes "
                         "them longer: a directory without blanks is safer");
  }
  return warnings;
}

// Only the separators change; the disk is not consulted, so this also works for a path that does
// not exist.
std::string slashed(std::string_view path) {
  std::string out(path);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

std::vector<ControlField> directoryFields() {
  return {std::begin(kDirectoryFields), std::end(kDirectoryFields)};
}

std::string buildRecord(const Settings& settings) {
  auto problems = settingsProblems(settings);
  if (!problems.empty()) {
    std::string message;
    // The newline goes between problems, not after the last, so what() has no empty line at its
    // end.
    for (const auto& problem : problems) message += (message.empty() ? "" : "\n") + problem;
    throw SettingsError(message);
  }
  std::string record;
  record.reserve(kFieldWidth * kFieldCount);
  for (const std::string& text : settings.values) {
    record += text;
    // "COM1:" has 5 bytes and gets 31 blanks. Each field starts at a multiple of 36 only because
    // every field before it was filled to the full width.
    record.append(kFieldWidth - text.size(), ' ');
  }
  return record;
}

// The values are not judged here, so a damaged file can still be shown; describeRecord adds the
// problems.
Settings settingsFromRecord(std::string_view record) {
  ControlRecord control;
  control.load(record);
  Settings settings;
  for (size_t i = 0; i < kFieldCount; ++i)
    settings.values[i] = control.field(static_cast<ControlField>(i));
  return settings;
}

std::string describeRecord(std::string_view record) {
  Settings settings = settingsFromRecord(record);
  std::string out;
  for (size_t i = 0; i < kFieldCount; ++i) {
    out += std::string(kFieldNames[i]);
    // Aligns the "=" signs. The longest name, callerDataPath, has 14 letters and gets 2 blanks; a
    // name longer than 16 would make this unsigned count wrap.
    out.append(16 - kFieldNames[i].size(), ' ');
    out += "= " + visible(settings.values[i]) + "\n";
  }
  const size_t size = ControlRecord::kSize;
  // A file of 350 bytes is reported as 10 short.
  if (record.size() < size)
    out += "# the file holds " + std::to_string(record.size()) + " bytes; the door reads the " +
           std::to_string(size - record.size()) + " missing ones as zero bytes\n";
  if (record.size() > size)
    out += "# the " + std::to_string(record.size() - size) +
           " bytes after the first 360 are not read\n";
  // The leading "#" makes parseSettings skip these notes when the output is used as settings text.
  for (const auto& problem : settingsProblems(settings)) out += "# problem: " + problem + "\n";
  for (const auto& warning : settingsWarnings(settings)) out += "# warning: " + warning + "\n";
  return out;
}

}  // namespace quorvine::ctl
