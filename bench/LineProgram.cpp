/*
 * Runs a program on a given line and measures the processor time it takes. The constructor spawns
 * it and opens a pidfd, waitExit polls that descriptor and then reaps the process with its usage
 * figures, and only after that can cpuSeconds answer. A process not yet reaped, after a missed
 * deadline for instance, is left to the destructor. BlockingWhile is separate: it changes a
 * descriptor's mode for a scope and puts it back.
 */
#include "bench/LineProgram.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "bench/Spawn.h"

extern char** environ;

namespace bench {

LineProgram::LineProgram(const std::vector<std::string>& argv, int line, const std::string& workDir,
                         const std::string& errorLog, const Environment& env) {
  // posix_spawn does not search PATH, so a bare name is looked up first.
  const std::string program =
      argv.front().find('/') == std::string::npos ? installed(argv.front()) : argv.front();
  std::vector<std::string> words = argv;
  std::vector<char*> pointers;
  for (std::string& word : words) pointers.push_back(word.data());
  pointers.push_back(nullptr);
  std::vector<std::string> variables;
  for (char** variable = environ; *variable; ++variable) {
    const std::string text = *variable;
    const std::string name = text.substr(0, text.find('='));
    // Inherited variables that env also sets are left out, so no such name appears twice: with
    // TAPE=a inherited and TAPE=b in env, only TAPE=b is passed.
    if (std::none_of(env.begin(), env.end(), [&](const auto& set) { return set.first == name; }))
      variables.push_back(text);
  }
  for (const auto& [name, value] : env) variables.push_back(name + "=" + value);
  std::vector<char*> environment;
  // Pointers are taken only once the list is complete, since its growth could move the strings
  // they point into.
  for (std::string& variable : variables) environment.push_back(variable.data());
  environment.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The actions run in this order in the child. The line must be copied to 0 and 1 before
  // everything from 3 up is closed, and a relative errorLog is opened before the change of
  // directory, so it is resolved from this program's own directory.
  posix_spawn_file_actions_adddup2(&actions, line, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, line, STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorLog.c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  // An empty mask, so that signals blocked in the calling thread do not stay blocked in the
  // program.
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);
  const int error = posix_spawn(&pid_, program.c_str(), &actions, &attributes, pointers.data(),
                                environment.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) throw std::runtime_error("cannot start " + program);
  // The descriptor becomes readable when the process ends, so poll can wait for the exit with a
  // time limit.
  pidFd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
  if (pidFd_ < 0) {
    // The destructor does not run for an object whose constructor throws, so the child is killed
    // and reaped here.
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    throw std::runtime_error("pidfd_open failed");
  }
}

LineProgram::~LineProgram() {
  if (!reaped_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  close(pidFd_);
}

int LineProgram::waitExit(double deadlineSeconds, const std::function<void()>& onTheWay) {
  const auto until = Clock::now() + std::chrono::duration<double>(deadlineSeconds);
  for (;;) {
    pollfd ended{pidFd_, POLLIN, 0};
    // A time-out and an interrupted poll both go on to the callback and the deadline check.
    if (poll(&ended, 1, 50) > 0) break;
    onTheWay();
    if (Clock::now() > until) throw std::runtime_error("the receiver did not end in time");
  }
  int status = 0;
  if (wait4(pid_, &status, 0, &usage_) != pid_) throw std::runtime_error("wait4 failed");
  // From here on the pid may be reused, so the destructor must not signal it.
  reaped_ = true;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double LineProgram::cpuSeconds() const {
  if (!reaped_) throw std::runtime_error("the program's processor time is read before its exit");
  auto seconds = [](const timeval& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
  };
  return seconds(usage_.ru_utime) + seconds(usage_.ru_stime);
}

BlockingWhile::BlockingWhile(int fd) : fd_(fd), flags_(fcntl(fd, F_GETFL)) {
  if (flags_ < 0 || fcntl(fd, F_SETFL, flags_ & ~O_NONBLOCK) != 0)
    throw std::runtime_error("cannot make the line's reads wait");
}

BlockingWhile::~BlockingWhile() {
  // Puts back all the saved status flags, so the descriptor must still be open, and flags changed
  // in the meantime are overwritten.
  fcntl(fd_, F_SETFL, flags_);
}

}  // namespace bench
