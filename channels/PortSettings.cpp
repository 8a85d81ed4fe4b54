#include "PortSettings.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "include/ControlRecord.h"
#include "include/ErrorNumbers.h"
#include "include/Text.h"

namespace quorvine {

namespace {

// Kept in ascending order because acceptedSpeeds promises slowest first; the search in
// speedAccepted would work in any order.
constexpr uint32_t kAcceptedSpeeds[] = {75,   110,  150,   300,   600,   1200,   1800,  2400,
                                        4800, 9600, 19200, 38400, 57600, 115200, 230400};

constexpr uint32_t kLargestNumber = 65535;
constexpr uint16_t kDefaultQueueSize = 512;
constexpr uint16_t kDefaultOpenTimeout = 10000;

[[noreturn]] void refuse(const std::string& why) {
  raiseError(err::BadFileName, "port settings: " + why);
}

// The settings text cut into its comma-separated fields, with blanks and tabs dropped and letters
// in capitals, so that every field can be compared as it stands.
std::vector<std::string> splitFields(std::string_view text) {
  // Starting with one field means even an empty text yields one, and "300,,8" yields three with
  // the middle one empty.
  std::vector<std::string> fields(1);
  for (char c : text) {
    if (c == ' ' || c == '\t') continue;
    if (c == ',') {
      fields.emplace_back();
      continue;
    }
    fields.back() += c;
  }
  for (auto& field : fields) field = toUpperAscii(field);
  return fields;
}

// Decimal digits up to 65535; nothing when the text is empty.
std::optional<uint16_t> readNumber(std::string_view digits, std::string_view what) {
  if (digits.empty()) return std::nullopt;
  uint32_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') refuse("a non-digit in the " + std::string(what));
    value = value * 10 + static_cast<uint32_t>(c - '0');
    // Checked after each digit, so value never exceeds 655359 and cannot overflow 32 bits, however
    // long the text is.
    if (value > kLargestNumber) refuse("the " + std::string(what) + " is above 65535");
  }
  return static_cast<uint16_t>(value);
}

// The speed's digits, of any size: the open decides which speeds the line takes. Only the option
// numbers keep the 65535 limit.
uint32_t readSpeed(std::string_view digits) {
  if (digits.empty()) return 300;
  uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') refuse("a non-digit in the speed");
    // Clamping at each step keeps the product within 64 bits, and once at the maximum the value
    // stays there.
    value = std::min<uint64_t>(value * 10 + static_cast<uint64_t>(c - '0'), UINT32_MAX);
  }
  return static_cast<uint32_t>(value);
}

void readParity(std::string_view field, PortSettings& settings) {
  if (field.empty()) return;
  if (field.size() != 1 || std::string_view("NOEMS").find(field[0]) == std::string_view::npos)
    refuse("parity must be one of N, O, E, M, S");
  settings.parity = field[0];
}

// Eight bits pass here even with the default parity E; programLine in the serial port refuses that
// pair at the open.
void readDataBits(std::string_view field, PortSettings& settings) {
  auto bits = readNumber(field, "data bits");
  if (!bits) return;
  if (*bits < 5 || *bits > 8) refuse("data bits must be 5 to 8");
  settings.dataBits = *bits;
}

void readStopBits(std::string_view field, PortSettings& settings) {
  // At 110 bps an empty field gives 3 for 5 data bits and 4 for 6 to 8; at 300 bps the 2 already
  // there stands.
  if (field.empty()) {
    // Slow lines default to the longer stop, as the old teletype speeds need it.
    if (settings.speed <= 110) settings.stopBitsTimesTwo = settings.dataBits == 5 ? 3 : 4;
    return;
  }
  if (field == "1") {
    settings.stopBitsTimesTwo = 2;
  } else if (field == "1.5") {
    settings.stopBitsTimesTwo = 3;
  } else if (field == "2") {
    settings.stopBitsTimesTwo = 4;
  } else {
    refuse("stop bits must be 1, 1.5 or 2");
  }
}

// Notes which time-outs were given outright, since a value such as CS1000 looks the same as the
// default.
struct OptionsSeen {
  bool ctsTimeout = false;
  bool openTimeout = false;
};

void readOption(const std::string& field, PortSettings& settings, OptionsSeen& seen) {
  std::string_view text(field);
  if (text.substr(0, 3) == "ASC" || text.substr(0, 3) == "BIN") {
    if (text.size() != 3) refuse("characters after " + std::string(text.substr(0, 3)));
    if (settings.textMode || settings.binaryMode) refuse("ASC or BIN given more than once");
    (text == "ASC" ? settings.textMode : settings.binaryMode) = true;
    return;
  }
  auto code = text.substr(0, 2);
  // A one-letter field would make substr(2) throw std::out_of_range; the min leaves rest empty,
  // and the field is refused below as unknown.
  auto rest = text.substr(std::min<size_t>(2, text.size()));
  if (code == "RS" || code == "LF" || code == "PE") {
    if (!rest.empty()) refuse("characters after " + std::string(code));
    if (code == "RS") settings.suppressRts = true;
    if (code == "LF") settings.addLineFeed = true;
    if (code == "PE") settings.checkParity = true;
    return;
  }
  // The fallback applies only to a code without digits: "CD" gives 0, "OP" gives 10000. When a
  // code is repeated, the last one wins.
  auto number = [&](uint16_t missing) { return readNumber(rest, code).value_or(missing); };
  if (code == "CS") {
    settings.ctsTimeout = number(0);
    seen.ctsTimeout = true;
  } else if (code == "DS") {
    settings.dsrTimeout = number(0);
  } else if (code == "CD") {
    settings.cdTimeout = number(0);
  } else if (code == "OP") {
    settings.openTimeout = number(kDefaultOpenTimeout);
    seen.openTimeout = true;
  } else if (code == "RB") {
    settings.receiveQueueSize = number(0);
  } else if (code == "TB") {
    settings.transmitQueueSize = number(0);
  } else {
    refuse("unknown option " + field);
  }
}

}  // namespace

PortSettings readPortSpec(std::string_view portSpec) {
  // A zero byte ends the text, as it would end a DOS string.
  auto text = portSpec.substr(0, portSpec.find('\0'));
  PortSettings settings;
  // The port name is the open string's first five bytes, read as commPort is.
  const auto port = portIndexOf(text.substr(0, 5));
  if (!port) {
    // An ordinary file or device: no line is watched.
    settings.ctsTimeout = settings.dsrTimeout = settings.cdTimeout = settings.openTimeout = 0;
    return settings;
  }
  settings.isSerialPort = true;
  settings.portIndex = *port;

  auto fields = splitFields(text.substr(5));
  auto field = [&](size_t index) {
    return index < fields.size() ? std::string_view(fields[index]) : std::string_view();
  };
  settings.speed = readSpeed(field(0));
  readParity(field(1), settings);
  readDataBits(field(2), settings);
  readStopBits(field(3), settings);

  OptionsSeen seen;
  // An empty field ends the options; whatever follows it is not read.
  for (size_t index = 4; index < fields.size() && !fields[index].empty(); ++index)
    readOption(fields[index], settings, seen);

  if (settings.suppressRts && !seen.ctsTimeout) settings.ctsTimeout = 0;
  if (!seen.openTimeout) {
    uint32_t longest = std::max(settings.cdTimeout, settings.dsrTimeout);
    settings.openTimeout = static_cast<uint16_t>(std::min<uint32_t>(10 * longest, kLargestNumber));
  }
  if (settings.receiveQueueSize == 0) settings.receiveQueueSize = kDefaultQueueSize;
  if (settings.transmitQueueSize == 0) settings.transmitQueueSize = kDefaultQueueSize;
  return settings;
}

std::span<const uint32_t> acceptedSpeeds() {
  return kAcceptedSpeeds;
}

bool speedAccepted(uint32_t speed) {
  return std::find(std::begin(kAcceptedSpeeds), std::end(kAcceptedSpeeds), speed) !=
         std::end(kAcceptedSpeeds);
}

}  // namespace quorvine
