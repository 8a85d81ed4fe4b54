/*
 * Works out, from strings and numbers handed in, which line to use, which sender program to run,
 * and how fast and how long a transfer may be. Nothing here reads the environment or touches a
 * device itself. Speeds use 0 for unknown throughout, so callerBitsPerSecond() can feed
 * transferBitsPerSecond(), whose result suits timeLimitSeconds().
 */
#include "tools/dsz/DszEnvironment.h"

#include <algorithm>
#include <charconv>

#include "tools/dsz/DszError.h"

namespace quorvine::dsz {

namespace {

constexpr std::uint64_t kMinimumLimit = 600;
constexpr std::uint64_t kSlack = 120;
constexpr std::uint64_t kUnknownSpeed = 9600;
constexpr std::uint64_t kBitsPerByte = 10;  // start bit, 8 data bits, stop bit

}  // namespace

std::string portDevicePath(int port, const EnvironmentLookup& environment) {
  // Every port other than 1 gets the second entry.
  return tableEntry(port == 1 ? 0 : 1, environment);
}

LineName parseLineEntry(const std::string& entry) {
  LineName wanted = readLineName(entry);
  // The prefix is empty for kinds that take no descriptor, so a negative number is an error only
  // for the others.
  const std::string_view prefix = descriptorPrefix(wanted.kind);
  if (!prefix.empty() && wanted.fd < 0) {
    throw DszError("bad line \"" + entry + "\": " + std::string(prefix) +
                   " needs a descriptor number");
  }
  return wanted;
}

std::optional<std::string> findSender(const std::string& name, const std::string& searchPath,
                                      const IsExecutable& isExecutable) {
  std::string directories = searchPath + ":/usr/bin";
  // The whole path is searched for one name before the next: with "/opt/bin", the order is
  // /opt/bin/sz, /usr/bin/sz, /opt/bin/lsz, /usr/bin/lsz.
  for (const std::string& program : {name, "l" + name}) {
    std::size_t start = 0;
    while (start <= directories.size()) {
      const std::size_t colon = std::min(directories.find(':', start), directories.size());
      std::string directory = directories.substr(start, colon - start);
      start = colon + 1;
      if (directory.empty()) continue;  // an empty entry would mean the working directory
      const std::string candidate = directory + "/" + program;
      if (isExecutable(candidate)) return candidate;
    }
  }
  return std::nullopt;
}

std::uint64_t callerBitsPerSecond(const std::optional<std::string>& configured) {
  if (!configured) return 0;
  std::uint64_t speed = 0;
  const char* begin = configured->data();
  const auto [stop, error] = std::from_chars(begin, begin + configured->size(), speed);
  // "33600 bps" gives 33600; text without leading digits, or a number too large for 64 bits, gives
  // 0.
  return error == std::errc() && stop != begin ? speed : 0;
}

std::uint64_t transferBitsPerSecond(std::uint64_t callerSpeed, std::uint64_t lineSpeed) {
  // Zero is handled first, as std::min would otherwise choose the unknown speed.
  if (callerSpeed == 0) return lineSpeed;
  if (lineSpeed == 0) return callerSpeed;
  return std::min(callerSpeed, lineSpeed);
}

std::uint64_t timeLimitSeconds(const std::optional<std::string>& configured,
                               std::uint64_t fileBytes, std::uint64_t bitsPerSecond) {
  // An empty value counts as unset. Otherwise the whole string must be a number, so "90s" is
  // refused.
  if (configured && !configured->empty()) {
    std::uint64_t seconds = 0;
    const char* begin = configured->data();
    const char* end = begin + configured->size();
    const auto [stop, error] = std::from_chars(begin, end, seconds);
    if (error != std::errc() || stop != end || seconds == 0) {
      throw DszError("bad $DSZ_TIMEOUT \"" + *configured + "\" (whole seconds, at least 1)");
    }
    return seconds;
  }
  const std::uint64_t speed = bitsPerSecond > 0 ? bitsPerSecond : kUnknownSpeed;
  // For 1,000,000 bytes at 9600 this is 1041 + 1 = 1042 seconds, and the limit 120 + 2084 = 2204.
  // For 100,000 bytes the sum is only 330, so 600 applies.
  const std::uint64_t onLine = fileBytes * kBitsPerByte / speed + 1;
  return std::max(kMinimumLimit, kSlack + 2 * onLine);
}

}  // namespace quorvine::dsz
