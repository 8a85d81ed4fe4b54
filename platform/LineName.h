#pragma once
// The device table and its entries, read the one way for the door and the programs it starts.
// COM1 is $QUORVINE_COM1, COM2 is $QUORVINE_COM2, else /dev/ttyS0 and /dev/ttyS1; an entry is a
// device path, "stdio" (the door's own standard input and output), "telnet:FD" (an inherited
// socket carrying telnet) or "fd:FD" (an inherited, already open serial device).

#include <string>
#include <string_view>

#include "platform/Environment.h"

namespace quorvine {

struct LineName {
  enum class Kind { device, standardIo, telnet, descriptor };
  Kind kind = Kind::device;
  std::string path;   // device: the path as written
  int fd = -1;        // telnet, descriptor: the inherited descriptor; -1 when not a number
  std::string entry;  // the entry as written, for messages
};

LineName readLineName(std::string_view entry);

// "telnet:" or "fd:", the prefix of a kind that names an inherited descriptor; empty for the
// others.
std::string_view descriptorPrefix(LineName::Kind kind);

constexpr int kTablePorts = 2;  // COM1 and COM2
constexpr const char* kStandardIoEntry = "stdio";

// "QUORVINE_COM1" for table index 0 (COM1), "QUORVINE_COM2" for 1.
const char* tableVariable(int tableIndex);
// The table's entry for index 0 (COM1) or 1 (COM2): the variable's value when it is set and not
// empty, else the port's default device.
std::string tableEntry(int tableIndex, const EnvironmentLookup& environment);

}  // namespace quorvine
