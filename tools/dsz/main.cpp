// dsz: the protocol driver's command line, carried out with lrzsz's senders on the caller's line.
// See dszUsage() for the command line.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "tools/dsz/DszCommand.h"
#include "tools/dsz/DszEnvironment.h"
#include "tools/dsz/DszError.h"
#include "tools/dsz/SenderProcess.h"
#include "tools/dsz/SerialLine.h"

namespace {

using namespace quorvine::dsz;

std::optional<std::string> fromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

bool isExecutableFile(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::uint64_t fileSize(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
}

int run(const std::vector<std::string>& words) {
  if (words.size() == 1 && (words[0] == "--help" || words[0] == "-h")) {
    std::fputs(dszUsage(), stdout);
    return 0;
  }
  const DszCommand command = parseDszCommand(words);
  const std::string name = command.senderArguments.front();
  const auto program = findSender(name, fromEnvironment("PATH").value_or(""), isExecutableFile);
  if (!program) throw DszError("lrzsz's " + name + " is not installed (nor l" + name + ")");

  SerialLine line(portDevicePath(command.port, fromEnvironment), command.hardwareFlow);
  SenderRun sender;
  sender.program = *program;
  sender.arguments = command.senderArguments;
  sender.lineInput = line.inputFd();
  sender.lineOutput = line.outputFd();
  sender.timeLimit = std::chrono::seconds(timeLimitSeconds(
      fromEnvironment("DSZ_TIMEOUT"), fileSize(command.path), line.bitsPerSecond()));
  if (command.dropOnCarrierLoss) sender.carrier = [&line] { return line.carrier(); };
  return runSender(sender).exitStatus;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "dsz: %s\n", error.what());
    return 1;
  }
}
