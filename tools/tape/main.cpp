// tape: restores one file from a tape backup (or an archive file) for the door, lists the tape's
// catalogue, and indexes it for fast restores. See tapeUsage() for the command line.

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "platform/posix/ProcessEnvironment.h"
#include "tools/tape/CleanupOnSignal.h"
#include "tools/tape/ProgressReport.h"
#include "tools/tape/SysopMessages.h"
#include "tools/tape/TapeCommand.h"
#include "tools/tape/TapeCommands.h"
#include "tools/tape/TapeError.h"

namespace {

int run(const std::vector<std::string>& arguments) {
  using namespace quorvine::tape;
  if (arguments.size() == 1 && (arguments[0] == "--help" || arguments[0] == "-h")) {
    std::fputs(tapeUsage(), stdout);
    return 0;
  }
  if (arguments.size() == 1 && arguments[0] == "--version") {
    std::puts("tape (quorvine) " QUORVINE_VERSION);
    return 0;
  }
  const TapeCommand command = parseTapeCommand(arguments);
  const TapeSettings settings = tapeSettings(command, quorvine::environmentValue);
  switch (command.action) {
    // What a restore or an index did is one of tape's messages, like its progress: standard
    // output carries only the listing.
    case TapeAction::restore:
      tellSysop(restoreMember(settings, command));
      break;
    case TapeAction::list:
      std::fputs(listArchive(settings).c_str(), stdout);
      break;
    case TapeAction::index:
      tellSysop(indexArchive(settings));
      break;
  }
  if (std::fflush(stdout) != 0) fail(ExitCode::writeFailed, "cannot write standard output");
  return 0;
}

// A restore nobody waits for any more must not go on writing: the door (through the shell it
// starts us with) going away ends us with SIGTERM, which removes the temporary file. A parent
// that died before the request took hold shows as a changed parent.
void endWithParent() {
  const pid_t parent = getppid();
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != parent) raise(SIGTERM);
}

}  // namespace

int main(int argc, char** argv) {
  // A file-size limit must show up as a failed write (EFBIG), not kill the run before the
  // temporary file is removed.
  signal(SIGXFSZ, SIG_IGN);
  quorvine::tape::installSignalCleanup();
  endWithParent();
  int status = 0;
  try {
    status = run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const quorvine::tape::TapeError& error) {
    quorvine::tape::tellSysop(error.what());
    status = static_cast<int>(error.code());
  } catch (const std::exception& error) {
    quorvine::tape::tellSysop(error.what());
    status = static_cast<int>(quorvine::tape::ExitCode::internal);
  }
  quorvine::tape::tellRestoreTimes();
  quorvine::tape::progressReport().done();
  return status;
}
