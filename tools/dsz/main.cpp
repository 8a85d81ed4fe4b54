// dsz: the protocol driver's command line, carried out with lrzsz's senders on the caller's line.
// See dszUsage() for the command line.

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "platform/posix/ProcessEnvironment.h"
#include "tools/dsz/CallerLine.h"
#include "tools/dsz/DszCommand.h"
#include "tools/dsz/DszEnvironment.h"
#include "tools/dsz/DszError.h"
#include "tools/dsz/Messages.h"
#include "tools/dsz/Transfer.h"

#ifndef QUORVINE_VERSION
#define QUORVINE_VERSION "unknown"
#endif

namespace {

using namespace quorvine;
using namespace quorvine::dsz;

bool isExecutableFile(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::uint64_t fileSize(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
}

// Standard input, output and error closed by whoever started this program would otherwise be
// taken by the first descriptors it opens, and the sender's would land on them.
void keepStandardDescriptorsTaken() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) < 0) {
      const int null = open("/dev/null", O_RDWR);
      if (null >= 0 && null != fd) {
        dup2(null, fd);
        close(null);
      }
    }
  }
}

// This program ends with the program that started it: the door (or the shell the door ran it
// through) may die in any way, and a transfer left running would hold the caller's line. The
// signal is a termination signal, so the line is put back first.
bool followParent() {
  const pid_t parent = getppid();
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  return getppid() == parent;  // otherwise it has already gone
}

int transfer(const std::vector<std::string>& words, Messages& messages) {
  const DszCommand command = parseDszCommand(words);
  const std::string name = command.senderArguments.front();
  const auto program = findSender(name, environmentValue("PATH").value_or(""), isExecutableFile);
  if (!program) {
    messages.say("lrzsz's " + name + " is not installed (nor l" + name + ")");
    return 127;
  }
  const LineName wanted = parseLineEntry(portDevicePath(command.port, environmentValue));
  messages.keepOffLine(wanted);
  CallerLine line(wanted, command.hardwareFlow, messages);

  TransferPlan plan;
  plan.program = *program;
  plan.arguments = command.senderArguments;
  plan.protocol = command.protocol;
  plan.watchCarrier = command.dropOnCarrierLoss;
  plan.callerBitsPerSecond = callerBitsPerSecond(environmentValue("QUORVINE_CALLER_SPEED"));
  plan.timeLimit = std::chrono::seconds(
      timeLimitSeconds(environmentValue("DSZ_TIMEOUT"), fileSize(command.path),
                       transferBitsPerSecond(plan.callerBitsPerSecond, line.bitsPerSecond())));
  return exitStatusFor(runTransfer(line, plan, messages));
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> words(argv + 1, argv + argc);
  if (words.size() == 1 && (words[0] == "--help" || words[0] == "-h")) {
    std::fputs(dszUsage(), stdout);
    return 0;
  }
  if (words.size() == 1 && words[0] == "--version") {
    std::printf("dsz (quorvine) %s\n", QUORVINE_VERSION);
    return 0;
  }
  keepStandardDescriptorsTaken();
  blockTerminationSignals();
  Messages messages;
  messages.open(environmentValue("QUORVINE_ERRORS").value_or(""));
  if (!followParent()) {
    messages.say("the program that started this one has already ended");
    return 1;
  }
  try {
    return transfer(words, messages);
  } catch (const std::exception& error) {
    messages.say(error.what());
    return 1;
  }
}
