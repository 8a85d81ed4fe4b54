/*
 * Starts a child from its words and options and turns its end into a shell-like number. spawn()
 * prepares the argument and environment arrays and the descriptor copies in the parent, then hands
 * them to posixSpawn() or forkAndExec(). Both apply them in the same order: session or group,
 * descriptors, error file, directory, closing of the rest. The pid returned is the caller's to
 * reap, as waitFor() does.
 */
#include "tests/support/Spawn.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string_view>

extern char** environ;

namespace testsupport {
namespace {

// The strings and pointer arrays exec wants, built before any fork.
struct Strings {
  // The pointers lead into the buffers of `strings`, so they are taken once that vector has its
  // final size, and the object must then stay where it is. The closing null ends the array for
  // exec.
  explicit Strings(std::vector<std::string> all) : strings(std::move(all)) {
    for (std::string& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
  }
  char** get() { return pointers.data(); }
  std::vector<std::string> strings;
  std::vector<char*> pointers;
};

std::vector<std::string> environmentWith(const Settings& settings,
                                         const std::vector<std::string>& removed) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry; ++entry) {
    const std::string_view text(*entry);
    if (std::none_of(removed.begin(), removed.end(),
                     [&](const std::string& start) { return text.starts_with(start); }))
      entries.emplace_back(text);
  }
  for (const auto& [name, value] : settings) {
    // The "=" belongs to the prefix, so setting TAPE replaces TAPE=x but leaves TAPE2=x. An
    // earlier setting of the same name is erased too: the last one wins.
    const std::string prefix = name + "=";
    std::erase_if(entries, [&](const std::string& e) { return e.starts_with(prefix); });
    entries.push_back(prefix + value);
  }
  return entries;
}

// The descriptors the child is to see as (number, descriptor here), each source copied above
// every number the child is to see, so that setting one cannot overwrite another's source.
struct Plan {
  std::vector<std::pair<int, int>> moves;  // (number in the child, copy here)
  std::vector<int> copies;
  int highest = 2;

  ~Plan() {
    for (int fd : copies) close(fd);
  }
};

void planDescriptors(const SpawnOptions& options, Plan& plan) {
  // Must be known before the first copy is made: with handOn {7, fd} the copies land at 8 or
  // above, so no dup2 onto 0, 1, 2 or 7 hits a source still to be read.
  for (const auto& [target, source] : options.handOn) plan.highest = std::max(plan.highest, target);
  const auto add = [&](int target, int source) {
    // Close-on-exec keeps the copy itself out of the new program; dup2 leaves that flag off on the
    // target. If a copy fails, the Plan's destructor closes those already made.
    const int copy = fcntl(source, F_DUPFD_CLOEXEC, plan.highest + 1);
    if (copy < 0) throw std::runtime_error("cannot hand on descriptor " + std::to_string(source));
    plan.copies.push_back(copy);
    plan.moves.push_back({target, copy});
  };
  const int standard[3] = {options.input, options.output, options.errors};
  for (int target = 0; target < 3; ++target) {
    if (standard[target] >= 0) add(target, standard[target]);
  }
  for (const auto& [target, source] : options.handOn) add(target, source);
}

// Leaves only by exec or _exit, which skips the exit handlers and buffered output inherited from
// the parent: 125 for a descriptor, 126 for the directory, 127 for the exec.
[[noreturn]] void execChild(const SpawnOptions& options, const Plan& plan, char** argv,
                            char** envp) {
  if (options.newSession) setsid();
  if (options.ownGroup) setpgid(0, 0);
  const int standard[3] = {options.input, options.output, options.errors};
  for (int target = 0; target < 3; ++target) {
    if (standard[target] != kDevNull) continue;
    const int null = open("/dev/null", O_RDWR);
    if (null < 0 || dup2(null, target) < 0) _exit(125);
    // If target was closed in the parent, open may return that very number, which must then stay
    // open.
    if (null != target) close(null);
  }
  for (const auto& [target, copy] : plan.moves) {
    if (dup2(copy, target) < 0) _exit(125);
  }
  if (!options.errorFile.empty()) {
    // After the moves, so that the file wins over `errors`; before the chdir, so that a relative
    // name counts from the parent's directory.
    const int err = open(options.errorFile.c_str(), options.errorFileFlags, options.errorFileMode);
    if (err < 0 || dup2(err, 2) < 0) _exit(125);
    if (err != 2) close(err);
  }
  if (!options.workDir.empty() && chdir(options.workDir.c_str()) != 0) _exit(126);
  if (options.closeOthers) {
    // The handed-on numbers stay; the copies above them go.
    std::vector<int> kept;
    for (const auto& [target, source] : options.handOn) kept.push_back(target);
    std::sort(kept.begin(), kept.end());
    unsigned from = 3;
    // With only 7 kept, the loop closes 3 to 6 and the call after it 8 and up. This needs
    // ascending order; a repeated 7 finds `from` at 8 and closes nothing.
    for (int fd : kept) {
      if (fd < 3) continue;
      if (static_cast<unsigned>(fd) > from) close_range(from, static_cast<unsigned>(fd) - 1, 0);
      from = static_cast<unsigned>(fd) + 1;
    }
    close_range(from, ~0U, 0);
  }
  if (options.beforeExec) options.beforeExec();
  execvpe(argv[0], argv, envp);
  _exit(127);
}

pid_t forkAndExec(const SpawnOptions& options, const Plan& plan, char** argv, char** envp) {
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error(std::string("fork failed: ") + std::strerror(errno));
  if (pid == 0) execChild(options, plan, argv, envp);
  // Also here, so that the group exists for a kill that comes before the child has run.
  if (options.ownGroup) setpgid(pid, pid);
  return pid;
}

pid_t posixSpawn(const SpawnOptions& options, const Plan& plan, char** argv, char** envp) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  short flags = 0;
  if (options.newSession) flags |= POSIX_SPAWN_SETSID;
  if (options.ownGroup) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&attributes, 0);
  }
  posix_spawnattr_setflags(&attributes, flags);
  const int standard[3] = {options.input, options.output, options.errors};
  for (int target = 0; target < 3; ++target) {
    if (standard[target] == kDevNull)
      posix_spawn_file_actions_addopen(&actions, target, "/dev/null", O_RDWR, 0);
  }
  // File actions run in the order they are added, so these calls must keep execChild()'s order.
  for (const auto& [target, copy] : plan.moves)
    posix_spawn_file_actions_adddup2(&actions, copy, target);
  if (!options.errorFile.empty())
    posix_spawn_file_actions_addopen(&actions, 2, options.errorFile.c_str(), options.errorFileFlags,
                                     options.errorFileMode);
  if (!options.workDir.empty())
    posix_spawn_file_actions_addchdir_np(&actions, options.workDir.c_str());
  if (options.closeOthers) posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = -1;
  const int failed = posix_spawnp(&pid, argv[0], &actions, &attributes, argv, envp);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // posix_spawnp reports these as an error and leaves no child, while callers expect a pid to wait
  // for. So a fork supplies one, whose beforeExec exits before any exec is tried.
  if (failed == ENOENT || failed == EACCES || failed == ENOEXEC) {
    // As a shell reports a program it cannot run: a child that ends with 127.
    SpawnOptions cannotRun;
    cannotRun.closeOthers = false;
    cannotRun.beforeExec = [] { _exit(127); };
    return forkAndExec(cannotRun, Plan{}, argv, envp);
  }
  if (failed != 0)
    throw std::runtime_error("cannot start " + std::string(argv[0]) + ": " + std::strerror(failed));
  return pid;
}

}  // namespace

pid_t spawn(const std::vector<std::string>& argv, const SpawnOptions& options) {
  if (argv.empty()) throw std::runtime_error("nothing to start");
  Strings args(argv);
  Strings envp(environmentWith(options.environment, options.removed));
  Plan plan;
  planDescriptors(options, plan);
  // posix_spawn sets no numbers above 2 when others are closed; a hand-on needs the fork.
  const bool simple = !options.beforeExec && (options.handOn.empty() || !options.closeOthers);
  return simple ? posixSpawn(options, plan, args.get(), envp.get())
                : forkAndExec(options, plan, args.get(), envp.get());
}

int waitFor(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    // A signal handled here only restarts the wait. Other errors throw, such as a second wait for
    // a pid already reaped.
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  }
  return status;
}

int exitCode(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // SIGTERM is 15, so a child it ends gives 143.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

int runToEnd(const std::vector<std::string>& argv, const SpawnOptions& options) {
  return exitCode(waitFor(spawn(argv, options)));
}

}  // namespace testsupport
