/*
 * Supplies the device-table entry for a port and takes such entries apart. tableEntry gets a
 * port's text from the environment or falls back to a default device; readLineName sorts a text
 * into its kind, with a descriptor number or a path. No line is opened here.
 */
#include "LineName.h"

#include <climits>

#include "include/Text.h"

namespace quorvine {

namespace {

constexpr std::string_view kTelnetPrefix = "telnet:";
constexpr std::string_view kDescriptorPrefix = "fd:";
constexpr const char* kDefaultDevices[kTablePorts] = {"/dev/ttyS0", "/dev/ttyS1"};
constexpr const char* kTableVariables[kTablePorts] = {"QUORVINE_COM1", "QUORVINE_COM2"};

// Decimal digits only, no sign, within an int; -1 otherwise.
int descriptorNumber(std::string_view digits) {
  // Ten digits are enough for INT_MAX, 2147483647, and keep the sum far inside long long;
  // 2147483648 passes this test and is turned down by the comparison below.
  if (!allDigits(digits) || digits.size() > 10) return -1;
  long long value = 0;
  for (char c : digits) value = value * 10 + (c - '0');
  return value <= INT_MAX ? static_cast<int>(value) : -1;
}

int checkedIndex(int tableIndex) {
  // An index other than 1 counts as 0, which keeps the array lookups in bounds.
  return tableIndex == 1 ? 1 : 0;
}

}  // namespace

LineName readLineName(std::string_view entry) {
  LineName name;
  name.entry = std::string(entry);
  if (entry == kStandardIoEntry) {
    name.kind = LineName::Kind::standardIo;
    return name;
  }
  for (const auto kind : {LineName::Kind::telnet, LineName::Kind::descriptor}) {
    const std::string_view prefix = descriptorPrefix(kind);
    if (entry.starts_with(prefix)) {
      name.kind = kind;
      // A bad number keeps the kind and leaves fd at -1: "fd:x" does not become a device path.
      name.fd = descriptorNumber(entry.substr(prefix.size()));
      return name;
    }
  }
  name.path = std::string(entry);
  return name;
}

std::string_view descriptorPrefix(LineName::Kind kind) {
  switch (kind) {
    case LineName::Kind::telnet:
      return kTelnetPrefix;
    case LineName::Kind::descriptor:
      return kDescriptorPrefix;
    case LineName::Kind::device:
    case LineName::Kind::standardIo:
      break;
  }
  return {};
}

const char* tableVariable(int tableIndex) {
  return kTableVariables[checkedIndex(tableIndex)];
}

std::string tableEntry(int tableIndex, const EnvironmentLookup& environment) {
  if (const auto value = environment(tableVariable(tableIndex)); value && !value->empty())
    return *value;
  return kDefaultDevices[checkedIndex(tableIndex)];
}

}  // namespace quorvine
