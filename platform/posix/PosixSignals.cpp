#include "PosixSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <string>
#include <system_error>

#include "ErrnoText.h"
#include "LastWords.h"
#include "include/ErrorNumbers.h"

namespace quorvine {

namespace {

constexpr int handledSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGPIPE};
constexpr int handledCount = sizeof handledSignals / sizeof handledSignals[0];
// Signals that end the process without a way out of the door's own: faults, an abort, and those
// whose default is to end it. They still put the terminals back first.
constexpr int fatalSignals[] = {SIGABRT, SIGSEGV, SIGBUS,  SIGFPE,    SIGILL,  SIGTRAP, SIGSYS,
                                SIGXCPU, SIGXFSZ, SIGALRM, SIGVTALRM, SIGPROF, SIGUSR1, SIGUSR2};
constexpr int fatalCount = sizeof fatalSignals / sizeof fatalSignals[0];

// Shared with the handler, which may touch nothing else.
volatile sig_atomic_t terminationNoted = 0;
int wakeReadEnd = -1;
int wakeWriteEnd = -1;
struct sigaction earlier[handledCount];
struct sigaction earlierFatal[fatalCount];
bool installed = false;

void noteTermination(int) {
  const int savedErrno = errno;
  terminationNoted = 1;
  const char byte = 1;
  // A full pipe already wakes the waiter, so a refused byte loses nothing.
  [[maybe_unused]] ssize_t ignored = ::write(wakeWriteEnd, &byte, 1);
  errno = savedErrno;
}

// The terminals back, then the signal as it would have been without us: the earlier disposition
// (a sanitizer's report, a core dump) takes it once this handler returns.
void lastWords(int number) {
  restoreRememberedTerminals();
  for (int i = 0; i < fatalCount; ++i) {
    if (fatalSignals[i] == number) ::sigaction(number, &earlierFatal[i], nullptr);
  }
  ::raise(number);
}

[[noreturn]] void raiseSetupError(const char* call) {
  const int failure = errno;
  raiseError(failure == ENOMEM || failure == EMFILE || failure == ENFILE ? err::OutOfMemory
                                                                         : err::DeviceIoError,
             std::string(call) + ": " + errnoText(failure));
}

}  // namespace

PosixSignals::PosixSignals() {
  assert(!installed && "one PosixSignals at a time");
  int ends[2];
  if (::pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0) raiseSetupError("pipe2");
  wakeReadEnd = ends[0];
  wakeWriteEnd = ends[1];
  terminationNoted = 0;

  struct sigaction noting {};
  noting.sa_handler = noteTermination;
  sigemptyset(&noting.sa_mask);
  // Restarting keeps blocking calls (a console write, waitpid) out of EINTR; ppoll returns on a
  // signal whatever this flag says, and the self-pipe covers a signal just before it.
  noting.sa_flags = SA_RESTART;
  struct sigaction ignoring {};
  ignoring.sa_handler = SIG_IGN;
  sigemptyset(&ignoring.sa_mask);
  for (int i = 0; i < handledCount; ++i) {
    const auto& wanted = handledSignals[i] == SIGPIPE ? ignoring : noting;
    ::sigaction(handledSignals[i], &wanted, &earlier[i]);
  }
  struct sigaction fatal {};
  fatal.sa_handler = lastWords;
  sigemptyset(&fatal.sa_mask);
  fatal.sa_flags = SA_RESETHAND;
  for (int i = 0; i < fatalCount; ++i) ::sigaction(fatalSignals[i], &fatal, &earlierFatal[i]);
  installed = true;
}

PosixSignals::~PosixSignals() {
  // The door is on its way out, whatever ended the run, and a termination request has nothing
  // left to end: a door asked to end is often asked again (the session's SIGHUP to the whole
  // group and the BBS's own, or a forwarded copy), and one that found its line gone gets the
  // session's SIGHUP moments later. Such a signal must not kill it while the line, its lock and
  // the console are still being put back, so termination requests stay ignored from here.
  struct sigaction ignoring {};
  ignoring.sa_handler = SIG_IGN;
  sigemptyset(&ignoring.sa_mask);
  for (int i = 0; i < handledCount; ++i) ::sigaction(handledSignals[i], &ignoring, nullptr);
  for (int i = 0; i < fatalCount; ++i) ::sigaction(fatalSignals[i], &earlierFatal[i], nullptr);
  ::close(wakeReadEnd);
  ::close(wakeWriteEnd);
  wakeReadEnd = wakeWriteEnd = -1;
  installed = false;
}

bool PosixSignals::terminationRequested() const {
  return terminationNoted != 0;
}

int PosixSignals::wakeHandle() const {
  return wakeReadEnd;
}

void PosixSignals::drainWakeups() {
  char bytes[64];
  for (;;) {
    ssize_t n = ::read(wakeReadEnd, bytes, sizeof bytes);
    if (n > 0) continue;
    if (n < 0 && errno == EINTR) continue;
    return;  // empty (EAGAIN)
  }
}

}  // namespace quorvine
