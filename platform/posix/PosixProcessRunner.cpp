#include "PosixProcessRunner.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "include/ErrorNumbers.h"

namespace quorvine {

namespace {

// The door's own handlers and its ignored SIGPIPE must not reach the external programs:
// lrzsz and tar expect the ordinary dispositions.
constexpr int defaultedSignals[] = {SIGPIPE, SIGTERM, SIGHUP,  SIGINT, SIGQUIT,
                                    SIGTSTP, SIGTTIN, SIGTTOU, SIGCHLD};

std::string commandInterpreter() {
  const char* named = std::getenv("COMSPEC");
  return named != nullptr && *named != '\0' ? std::string(named) : std::string("/bin/sh");
}

bool endsWithIgnoringCase(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  text.remove_prefix(text.size() - suffix.size());
  for (size_t i = 0; i < suffix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != suffix[i]) return false;
  }
  return true;
}

[[noreturn]] void raiseStartFailure(int failure, const std::string& interpreter) {
  const int number =
      failure == ENOMEM || failure == EAGAIN ? err::OutOfMemory : err::IllegalFunctionCall;
  raiseError(number, "posix_spawn " + interpreter + ": " + std::system_category().message(failure));
}

class SpawnAttributes {
 public:
  explicit SpawnAttributes(const std::string& interpreter) {
    if (int failure = ::posix_spawnattr_init(&value_)) raiseStartFailure(failure, interpreter);
    sigset_t defaulted;
    sigemptyset(&defaulted);
    for (int signal : defaultedSignals) sigaddset(&defaulted, signal);
    sigset_t noneBlocked;
    sigemptyset(&noneBlocked);
    ::posix_spawnattr_setsigdefault(&value_, &defaulted);
    ::posix_spawnattr_setsigmask(&value_, &noneBlocked);
    ::posix_spawnattr_setflags(&value_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  }
  ~SpawnAttributes() { ::posix_spawnattr_destroy(&value_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;

  const posix_spawnattr_t* get() const { return &value_; }

 private:
  posix_spawnattr_t value_;
};

// A termination signal meanwhile does not end the wait: the program keeps the port until it is
// done, and the door acts on the signal at its next step.
void waitForExit(pid_t child) {
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    // ECHILD: SIGCHLD was ignored when the door started, and the child has been reaped for us.
    if (errno != EINTR) return;
  }
}

}  // namespace

std::string withHostNullDevice(std::string_view commandLine) {
  constexpr std::string_view dosNull = ">nul";
  if (!endsWithIgnoringCase(commandLine, dosNull)) return std::string(commandLine);
  std::string line(commandLine.substr(0, commandLine.size() - dosNull.size()));
  return line + ">/dev/null";
}

void PosixProcessRunner::run(std::string_view commandLine) {
  std::string interpreter = commandInterpreter();
  std::string option = "-c";
  std::string line = withHostNullDevice(commandLine);
  char* arguments[] = {interpreter.data(), option.data(), line.data(), nullptr};
  SpawnAttributes attributes(interpreter);
  pid_t child = 0;
  // glibc reports a failed exec (a missing or non-executable interpreter) here, not as a child
  // that exits with 127.
  if (int failure = ::posix_spawn(&child, interpreter.c_str(), nullptr, attributes.get(), arguments,
                                  environ)) {
    raiseStartFailure(failure, interpreter);
  }
  waitForExit(child);
}

}  // namespace quorvine
