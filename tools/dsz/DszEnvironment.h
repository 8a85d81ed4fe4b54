#pragma once
// What the adapter takes from its environment: the port's device, the sender's program file,
// and the time limit of a run. Pure functions of what they are given, so they can be tested.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace quorvine::dsz {

using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;
using IsExecutable = std::function<bool(const std::string& path)>;

// The door's device table: COM1 is $QUORVINE_COM1 (else /dev/ttyS0), COM2 $QUORVINE_COM2
// (else /dev/ttyS1). "stdio" means the adapter's own standard input and output.
std::string portDevicePath(int port, const EnvironmentLookup& environment);
constexpr const char* kStdioPort = "stdio";

// The lrzsz program for "sz", "sx" or "sb" on the search path: some packagings install them as
// lsz, lsx and lsb, so those names are tried too, and /usr/bin last.
std::optional<std::string> findSender(const std::string& name, const std::string& searchPath,
                                      const IsExecutable& isExecutable);

// $DSZ_TIMEOUT when set (whole seconds, at least 1); else long enough for the file at the line's
// speed, twice over, plus two minutes, and never under ten minutes. Raises DszError for a bad
// $DSZ_TIMEOUT.
std::uint64_t timeLimitSeconds(const std::optional<std::string>& configured,
                               std::uint64_t fileBytes, std::uint64_t bitsPerSecond);

}  // namespace quorvine::dsz
