#include "tools/dsz/Messages.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace quorvine::dsz {

namespace {

bool mayStall(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return false;
  return S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode) || ::isatty(fd) == 1;
}

bool sameEndpoint(const struct stat& first, const struct stat& second) {
  if (S_ISCHR(first.st_mode) && S_ISCHR(second.st_mode)) return first.st_rdev == second.st_rdev;
  return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

bool isOnLine(int fd, const LineSpec& line) {
  struct stat ours {};
  if (::fstat(fd, &ours) != 0) return false;
  std::vector<struct stat> ends;
  struct stat end {};
  switch (line.kind) {
    case LineSpec::Kind::device:
      if (::stat(line.path.c_str(), &end) == 0) ends.push_back(end);
      break;
    case LineSpec::Kind::stdio:
      for (int fd : {STDIN_FILENO, STDOUT_FILENO}) {
        if (::fstat(fd, &end) == 0) ends.push_back(end);
      }
      break;
    case LineSpec::Kind::telnet:
    case LineSpec::Kind::inherited:
      if (::fstat(line.fd, &end) == 0) ends.push_back(end);
      break;
  }
  for (const struct stat& lineEnd : ends) {
    if (sameEndpoint(ours, lineEnd)) return true;
  }
  return false;
}

}  // namespace

Messages::~Messages() {
  if (ownsFd_) ::close(fd_);
}

void Messages::open(const std::string& errorFile) {
  if (!errorFile.empty()) {
    // Not following a final symbolic link, and not waiting for a FIFO's reader.
    const int fd =
        ::open(errorFile.c_str(),
               O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
    if (fd >= 0) {
      fd_ = fd;
      ownsFd_ = true;
      mayStall_ = mayStall(fd);
      return;
    }
    const int err = errno;
    say("cannot open the error file " + errorFile + ": " + std::strerror(err) +
        "; messages go to standard error");
  }
  mayStall_ = mayStall(fd_);
}

void Messages::keepOffLine(const LineSpec& line) {
  if (!ownsFd_ && fd_ >= 0 && isOnLine(fd_, line)) fd_ = -1;
}

void Messages::say(std::string_view text) {
  writeLine("dsz: " + std::string(text));
}

void Messages::pass(std::string_view line) {
  writeLine(std::string(line));
}

void Messages::writeLine(std::string line) {
  if (fd_ < 0) return;
  line += '\n';
  if (mayStall_) {
    pollfd room{fd_, POLLOUT, 0};
    if (::poll(&room, 1, 0) != 1 || (room.revents & POLLOUT) == 0) return;
  }
  while (::write(fd_, line.data(), line.size()) < 0 && errno == EINTR) {
  }
}

}  // namespace quorvine::dsz
