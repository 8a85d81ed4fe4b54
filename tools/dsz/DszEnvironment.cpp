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
  const char* variable = port == 1 ? "QUORVINE_COM1" : "QUORVINE_COM2";
  if (const auto value = environment(variable); value && !value->empty()) return *value;
  return port == 1 ? "/dev/ttyS0" : "/dev/ttyS1";
}

std::optional<std::string> findSender(const std::string& name, const std::string& searchPath,
                                      const IsExecutable& isExecutable) {
  std::string directories = searchPath + ":/usr/bin";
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

std::uint64_t timeLimitSeconds(const std::optional<std::string>& configured,
                               std::uint64_t fileBytes, std::uint64_t bitsPerSecond) {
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
  const std::uint64_t onLine = fileBytes / speed * kBitsPerByte + 1;
  return std::max(kMinimumLimit, kSlack + 2 * onLine);
}

}  // namespace quorvine::dsz
