/*
 * Sorts a device table entry by its exact text or prefix, and opens and checks nothing.
 */
#include "LineName.h"

#include <climits>

namespace quorvine {

namespace {

// Decimal digits only, no sign, within an int; -1 otherwise.
int descriptorNumber(std::string_view digits) {
  // Ten digits hold any int and cannot overflow the long long; 2147483648 then fails the range
  // check.
  if (digits.empty() || digits.size() > 10) return -1;
  long long value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value <= INT_MAX ? static_cast<int>(value) : -1;
}

}  // namespace

LineName readLineName(std::string_view entry) {
  LineName name;
  if (entry == "stdio") {
    name.kind = LineName::Kind::standardIo;
  } else if (entry.starts_with("telnet:")) {
    name.kind = LineName::Kind::telnet;
    name.fd = descriptorNumber(entry.substr(7));
  } else if (entry.starts_with("fd:")) {
    name.kind = LineName::Kind::descriptor;
    name.fd = descriptorNumber(entry.substr(3));
  } else {
    // Whatever matches no form above is taken as a path, an empty entry included.
    name.path = std::string(entry);
  }
  return name;
}

}  // namespace quorvine
