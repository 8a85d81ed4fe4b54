#include "tools/dsz/SenderProcess.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tools/dsz/DszError.h"

extern char** environ;

namespace quorvine::dsz {

namespace {

constexpr int kExitNoProgram = 127;

// The sender's environment: ours in the C locale, so that its messages are lrzsz's own words.
std::vector<std::string> senderEnvironment() {
  std::vector<std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string variable = *entry;
    const std::string name = variable.substr(0, variable.find('='));
    if (name == "LC_ALL" || name == "LC_MESSAGES" || name == "LANGUAGE") continue;
    variables.push_back(variable);
  }
  variables.push_back("LC_ALL=C");
  return variables;
}

std::vector<char*> pointersTo(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

void say(const char* what) {
  const std::string line = std::string("dsz: ") + what + ": " + std::strerror(errno) + "\n";
  if (::write(STDERR_FILENO, line.data(), line.size()) < 0) {
    // nowhere left to say it
  }
}

[[noreturn]] void becomeSender(const SenderStart& start, pid_t parent, char** argv, char** envp) {
  // Ends with this program, even by SIGKILL; and if this program has already gone, at once.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) _exit(kExitNoProgram);
  // The usual signal state: this program blocks and ignores some for itself.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::signal(SIGPIPE, SIG_DFL);
  ::signal(SIGTTOU, SIG_DFL);
  ::signal(SIGTTIN, SIG_DFL);
  if (::dup2(start.errors, STDERR_FILENO) < 0 || ::dup2(start.input, STDIN_FILENO) < 0 ||
      ::dup2(start.output, STDOUT_FILENO) < 0) {
    say("cannot attach the sender");
    _exit(kExitNoProgram);
  }
  ::execve(start.program.c_str(), argv, envp);
  say(("cannot run " + start.program).c_str());
  _exit(kExitNoProgram);
}

}  // namespace

SenderProcess::SenderProcess(const SenderStart& start) {
  std::vector<std::string> arguments = start.arguments;
  std::vector<std::string> environment = senderEnvironment();
  std::vector<char*> argv = pointersTo(arguments);
  std::vector<char*> envp = pointersTo(environment);
  const pid_t parent = ::getpid();
  std::fflush(nullptr);
  pid_ = ::fork();
  if (pid_ < 0) throw DszError(withErrno("cannot start the sender", errno));
  if (pid_ == 0) becomeSender(start, parent, argv.data(), envp.data());
  // Through syscall(): glibc 2.36's <sys/pidfd.h> lacks the C linkage a C++ caller needs.
  pidFd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
  if (pidFd_ < 0) {
    const int err = errno;
    kill();
    throw DszError(withErrno("cannot watch the sender", err));
  }
}

SenderProcess::~SenderProcess() {
  if (running()) kill();
  if (pidFd_ >= 0) ::close(pidFd_);
}

std::optional<int> SenderProcess::poll() {
  if (status_) return status_;
  int status = 0;
  pid_t done = 0;
  do {
    done = ::waitpid(pid_, &status, WNOHANG);
  } while (done < 0 && errno == EINTR);
  if (done == pid_) status_ = status;
  if (done < 0) status_ = W_EXITCODE(kExitNoProgram, 0);  // not ours to wait for: gone
  return status_;
}

void SenderProcess::signal(int number) const {
  if (!status_) ::kill(pid_, number);
}

int SenderProcess::kill() {
  if (status_) return *status_;
  ::kill(pid_, SIGKILL);
  int status = 0;
  pid_t done = 0;
  do {
    done = ::waitpid(pid_, &status, 0);
  } while (done < 0 && errno == EINTR);
  status_ = done == pid_ ? status : W_EXITCODE(kExitNoProgram, 0);
  return *status_;
}

int exitStatusOf(int waitStatus) {
  if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
  if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
  return 1;
}

}  // namespace quorvine::dsz
