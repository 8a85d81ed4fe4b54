/*
 * Parses the activity log's text line by line into groups and keeps whatever fits no group as a
 * problem, so that one bad line does not stop the reading. groupsOf cuts one caller's slice out of
 * a log and sends it through the same parser. The groups can then be compared with an expected
 * ending by endsAs, or printed for a failure message by describeGroup.
 */
#include "tests/hardening/SoakLog.h"

#include <regex>

#include "tests/e2e/LogPatterns.h"

namespace hardening {

namespace {

const std::regex& callerLine() {
  static const std::regex pattern("@#" + std::string(e2e::kStamp) + "  Caller (.*)");
  return pattern;
}

const std::regex& speedLine() {
  static const std::regex pattern("# " + std::string(e2e::kStamp) + "  calling at \\d+ baud\\.");
  return pattern;
}

// Every closing entry the door writes.
const std::regex& closingLine() {
  // Each alternative must match the whole line, with the stamp between marker and text. The `.*`
  // for a file name also accepts control bytes such as ESC, which is why readLogGroups tests for
  // those separately.
  static const std::string stamp(e2e::kStamp);
  static const std::regex pattern("(@ " + stamp + " Tried to download .*!)|(! " + stamp +
                                  "  Downloaded .* via [zxy]-modem\\.)|" + "(\\* " + stamp +
                                  "  Download of .* via [zxy]-modem failed\\.)|(@ " + stamp +
                                  " Keyboard timeout\\.\\.\\.  Returning to BBS\\.\\.\\.)|(\\* " +
                                  stamp + "  LOST CARRIER--- Returning to BBS\\.\\.\\.)|(\\* " +
                                  stamp + " Unknown ERROR .* , Returning to BBS\\.\\.\\.)");
  return pattern;
}

bool holdsControlBytes(const std::string& line) {
  for (char c : line) {
    // Where char is signed, byte 0x80 would be -128 and count as below 32 without the cast.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 32 || byte == 127) return true;
  }
  return false;
}

}  // namespace

ReadLog readLogGroups(const std::string& text) {
  ReadLog read;
  if (!text.empty() && !text.ends_with("\r\n"))
    read.problems.push_back("the log's last line is cut: " +
                            e2e::escapeBytes(text.substr(text.rfind('\n') + 1)));
  const std::vector<std::string> lines = e2e::crlfLines(text);
  size_t at = 0;
  auto where = [&](size_t line) { return "line " + std::to_string(line + 1) + ": "; };
  while (at < lines.size()) {
    std::smatch caller;
    // The length test comes first, so that a log cut within its opening lines is not read past its
    // end.
    const bool opening = at + 3 < lines.size() && lines[at] == e2e::kSeparator &&
                         lines[at + 1].empty() &&
                         std::regex_match(lines[at + 2], caller, callerLine()) &&
                         std::regex_match(lines[at + 3], speedLine());
    if (!opening) {
      // Just one line is skipped, so reading picks up again at the next separator that opens a
      // whole group.
      read.problems.push_back(where(at) +
                              "not the start of a whole group: " + e2e::escapeBytes(lines[at]));
      ++at;
      continue;
    }
    LogGroup group;
    group.caller = caller[1];
    group.firstLine = at + 1;
    at += 4;
    // A wrong line is reported but still kept in `closing`, so endsAs compares it as well.
    while (at < lines.size() && lines[at] != e2e::kSeparator) {
      if (holdsControlBytes(lines[at]) || !std::regex_match(lines[at], closingLine()))
        read.problems.push_back(where(at) + "not a closing entry: " + e2e::escapeBytes(lines[at]));
      group.closing.push_back(lines[at]);
      ++at;
    }
    read.groups.push_back(group);
  }
  return read;
}

std::vector<LogGroup> groupsOf(const std::string& text, const std::string& caller) {
  std::vector<LogGroup> found;
  const std::string separator = e2e::kSeparator + "\r\n";
  // The line end is part of the search text, so that caller SOAK1 does not match the line of
  // SOAK12.
  const std::string callerText = "  Caller " + caller + "\r\n";
  for (size_t at = text.find(callerText); at != std::string::npos;
       at = text.find(callerText, at + 1)) {
    const size_t start = text.rfind(separator, at);
    if (start == std::string::npos) continue;
    size_t end = text.find(separator, at);
    if (end == std::string::npos) end = text.size();
    ReadLog one = readLogGroups(text.substr(start, end - start));
    // A slice whose opening lines are incomplete or mixed with other text yields no group; its raw
    // text is returned as `broken`, so the caller's entry is not lost.
    if (one.groups.size() == 1 && one.groups[0].caller == caller) {
      found.push_back(one.groups[0]);
    } else {
      LogGroup broken;
      broken.caller = caller;
      broken.broken = text.substr(start, end - start);
      found.push_back(broken);
    }
  }
  return found;
}

// Number and order must both match; an empty ending fits only a group without closing entries.
bool endsAs(const LogGroup& group, const Ending& ending) {
  if (group.closing.size() != ending.size()) return false;
  for (size_t i = 0; i < ending.size(); ++i)
    if (!e2e::isLogEntry(group.closing[i], ending[i].marker, ending[i].text)) return false;
  return true;
}

std::string describeEndings(const std::vector<Ending>& endings) {
  std::string text;
  for (const auto& ending : endings) {
    text += "\n    ";
    if (ending.empty()) text += "(no closing entry)";
    for (const auto& entry : ending) text += "[" + entry.marker + "<stamp>" + entry.text + "] ";
  }
  return text;
}

std::string describeGroup(const LogGroup& group) {
  if (!group.broken.empty()) return "a broken group: " + e2e::escapeBytes(group.broken);
  std::string text = "Caller " + group.caller + ";";
  if (group.closing.empty()) text += " (no closing entry)";
  for (const auto& line : group.closing) text += "\n    " + e2e::escapeBytes(line);
  return text;
}

}  // namespace hardening
