#pragma once
// One entry of the device table as written: a device path, "stdio" (the door's own standard
// input and output), "telnet:FD" (an inherited socket carrying telnet) or "fd:FD" (an
// inherited, already open serial device).

#include <string>
#include <string_view>

namespace quorvine {

struct LineName {
  enum class Kind { device, standardIo, telnet, descriptor };
  Kind kind = Kind::device;
  std::string path;  // device: the path as written
  int fd = -1;       // telnet, descriptor: the inherited descriptor; -1 when not a number
};

LineName readLineName(std::string_view entry);

}  // namespace quorvine
