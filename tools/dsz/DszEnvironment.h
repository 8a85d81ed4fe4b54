#pragma once
// What the adapter takes from its environment: the caller's line, the sender's program file,
// the caller's speed and the time limit of a run. Pure functions of what they are given, so
// they can be tested.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/LineName.h"

namespace quorvine::dsz {

using IsExecutable = std::function<bool(const std::string& path)>;

// The door's device table entry for port 1 (COM1) or 2 (COM2).
std::string portDevicePath(int port, const EnvironmentLookup& environment);

// The entry taken apart as the door reads it; raises DszError for "telnet:" or "fd:" without a
// descriptor number.
LineName parseLineEntry(const std::string& entry);

// The lrzsz program for "sz", "sx" or "sb" on the search path: some packagings install them as
// lsz, lsx and lsb, so those names are tried too, and /usr/bin last.
std::optional<std::string> findSender(const std::string& name, const std::string& searchPath,
                                      const IsExecutable& isExecutable);

// $QUORVINE_CALLER_SPEED, the caller's connection speed as the caller-data file gave it: its
// leading digits; 0 when there are none (or they say 0).
std::uint64_t callerBitsPerSecond(const std::optional<std::string>& configured);
// The speed a transfer is timed by: the slower of the caller's connection and the line, of the
// ones that are known (0 is unknown). The port may be locked faster than the caller's modem
// connects, and then the modem's speed is what the file travels at.
std::uint64_t transferBitsPerSecond(std::uint64_t callerSpeed, std::uint64_t lineSpeed);

// $DSZ_TIMEOUT when set (whole seconds, at least 1); else long enough for the file at
// `bitsPerSecond` (9600 when unknown), twice over, plus two minutes, and never under ten
// minutes. Raises DszError for a bad $DSZ_TIMEOUT.
std::uint64_t timeLimitSeconds(const std::optional<std::string>& configured,
                               std::uint64_t fileBytes, std::uint64_t bitsPerSecond);

}  // namespace quorvine::dsz
