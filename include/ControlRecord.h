#pragma once
// The control file's one record: ten space-filled text fields of 36 bytes, 360 bytes in all.
// All zero bytes until start-up has read it.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "Text.h"

namespace quorvine {

enum class ControlField {
  bbsName,
  commPort,
  commParams,
  logDir,
  downloadDir,
  driverDir,
  tapeDir,
  callerDataPath,
  bbsType,
  lockedSpeed,
};

// The device-table index of the port a commPort text names (trailing blanks removed, in any
// case): 0 for "COM1:", 1 for "COM2:", nothing for any other text, a control record not yet read
// (all zero bytes) included.
inline std::optional<int> portIndexOf(std::string_view commPort) {
  const std::string named = toUpperAscii(trimTrailingSpaces(commPort));
  if (named == "COM1:") return 0;
  if (named == "COM2:") return 1;
  return std::nullopt;
}

struct ControlRecord {
  static constexpr size_t kFieldWidth = 36;
  static constexpr size_t kFieldCount = 10;
  static constexpr size_t kSize = kFieldWidth * kFieldCount;

  std::array<char, kSize> bytes{};

  // The field's 36 bytes with trailing spaces (byte 32 only) removed; zero bytes stay.
  std::string field(ControlField which) const {
    auto offset = static_cast<size_t>(which) * kFieldWidth;
    return trimTrailingSpaces(std::string_view(bytes.data() + offset, kFieldWidth));
  }
  std::string bbsName() const { return field(ControlField::bbsName); }
  // bbsName as the screens show it: a control file made by hand or by another tool may hold
  // control bytes, which get the same stand-ins as the caller's text.
  std::string shownBbsName() const { return visibleControlBytes(bbsName()); }
  std::string commPort() const { return field(ControlField::commPort); }
  // The port commPort names, as portIndexOf reads it.
  std::optional<int> commPortIndex() const { return portIndexOf(commPort()); }
  std::string commParams() const { return field(ControlField::commParams); }
  std::string logDir() const { return field(ControlField::logDir); }
  std::string downloadDir() const { return field(ControlField::downloadDir); }
  std::string driverDir() const { return field(ControlField::driverDir); }
  std::string tapeDir() const { return field(ControlField::tapeDir); }
  std::string callerDataPath() const { return field(ControlField::callerDataPath); }
  std::string bbsType() const { return field(ControlField::bbsType); }
  std::string lockedSpeed() const { return field(ControlField::lockedSpeed); }

  // Fills the record from the first bytes of a control file; missing bytes stay zero.
  void load(std::string_view fileBytes) {
    bytes.fill('\0');
    for (size_t i = 0; i < kSize && i < fileBytes.size(); ++i) bytes[i] = fileBytes[i];
  }
};

}  // namespace quorvine
