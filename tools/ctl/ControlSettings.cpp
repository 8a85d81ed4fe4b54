#include "ControlSettings.h"

#include <stdexcept>

namespace quorvine::ctl {
namespace {

std::string trim(std::string_view text) {
  size_t begin = text.find_first_not_of(" \t\r");
  if (begin == std::string_view::npos) return {};
  size_t end = text.find_last_not_of(" \t\r");
  return std::string(text.substr(begin, end - begin + 1));
}

bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

int fieldIndex(std::string_view name) {
  for (size_t i = 0; i < kFieldCount; ++i)
    if (sameName(name, kFieldNames[i])) return static_cast<int>(i);
  return -1;
}

void fail(size_t lineNumber, const std::string& why) {
  throw std::runtime_error("line " + std::to_string(lineNumber) + ": " + why);
}

}  // namespace

Settings parseSettings(std::string_view text) {
  Settings settings;
  std::array<bool, kFieldCount> seen{};
  size_t lineNumber = 0;
  while (!text.empty()) {
    size_t cut = text.find('\n');
    std::string_view line = text.substr(0, cut);
    text = cut == std::string_view::npos ? std::string_view() : text.substr(cut + 1);
    ++lineNumber;
    std::string content = trim(line);
    if (content.empty() || content[0] == '#') continue;
    size_t equals = content.find('=');
    if (equals == std::string::npos) fail(lineNumber, "expected name = value");
    std::string name = trim(std::string_view(content).substr(0, equals));
    int index = fieldIndex(name);
    if (index < 0) fail(lineNumber, "unknown setting \"" + name + "\"");
    if (seen[index]) fail(lineNumber, "\"" + name + "\" given twice");
    seen[index] = true;
    // Leading blanks of a value are not kept: a sysop aligns the "=" signs freely.
    settings.values[index] = trim(std::string_view(content).substr(equals + 1));
  }
  return settings;
}

std::string buildRecord(const Settings& settings) {
  std::string record;
  record.reserve(kFieldWidth * kFieldCount);
  for (size_t i = 0; i < kFieldCount; ++i) {
    const std::string& value = settings.values[i];
    if (value.size() > kFieldWidth)
      throw std::runtime_error(std::string(kFieldNames[i]) + " is longer than 36 bytes");
    for (char c : value)
      if (static_cast<unsigned char>(c) < 32)
        throw std::runtime_error(std::string(kFieldNames[i]) + " holds a control character");
    record += value;
    record.append(kFieldWidth - value.size(), ' ');
  }
  const std::string& type = settings.values[8];
  if (type != "OPUS" && type != "WILDCAT" && type != "RBBS")
    throw std::runtime_error("bbsType must be OPUS, WILDCAT or RBBS, in capitals");
  return record;
}

std::string describeRecord(std::string_view record) {
  std::string out;
  for (size_t i = 0; i < kFieldCount; ++i) {
    std::string value;
    if (i * kFieldWidth < record.size()) {
      value = std::string(record.substr(i * kFieldWidth, kFieldWidth));
      while (!value.empty() && value.back() == ' ') value.pop_back();
    }
    std::string shown;
    for (char c : value) {
      auto byte = static_cast<unsigned char>(c);
      if (byte < 32) {
        shown += '^';
        shown += static_cast<char>(byte + 64);
      } else {
        shown += c;
      }
    }
    out += std::string(kFieldNames[i]);
    out.append(16 - kFieldNames[i].size(), ' ');
    out += "= " + shown + "\n";
  }
  return out;
}

}  // namespace quorvine::ctl
