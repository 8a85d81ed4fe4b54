// The tape software's temporary copies beside a restored copy that nobody writes any more.
// tape names them ".NAME.tape-PID-HEX" in DEST's directory, NAME cut to 200 characters, and
// removes its own on SIGTERM; one killed outright leaves it (where the file system has no
// unnamed files), and the door that ended it removes it here.

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string>

#include "PosixFileSystem.h"

namespace quorvine {

namespace {

constexpr std::size_t kLongestNameInTemporary = 200;

// The writer's PID in "PID-HEX", or 0 when the rest of the name is not tape's.
pid_t writerOf(std::string_view rest) {
  const std::size_t dash = rest.find('-');
  if (dash == 0 || dash == std::string_view::npos || dash + 1 == rest.size()) return 0;
  int pid = 0;
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + dash, pid);
  return error == std::errc() && end == rest.data() + dash && pid > 0 ? pid : 0;
}

bool writerGone(pid_t pid) {
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

}  // namespace

void PosixFileSystem::removeAbandonedPartials(std::string_view hostPathView) {
  const std::string hostPath(hostPathView);
  const std::size_t slash = hostPath.rfind('/');
  const std::string directory = slash == std::string::npos ? "./" : hostPath.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? hostPath : hostPath.substr(slash + 1);
  if (base.empty()) return;
  const std::string prefix = "." + base.substr(0, kLongestNameInTemporary) + ".tape-";
  DIR* listing = ::opendir(directory.c_str());
  if (listing == nullptr) return;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name(entry->d_name);
    if (!name.starts_with(prefix)) continue;
    const pid_t writer = writerOf(name.substr(prefix.size()));
    if (writer == 0 || !writerGone(writer)) continue;
    const std::string path = directory + std::string(name);
    struct stat status {};
    if (::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode)) ::unlink(path.c_str());
  }
  ::closedir(listing);
}

}  // namespace quorvine
