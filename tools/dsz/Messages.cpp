/*
 * Picks one destination for messages, the error file or standard error, and writes each message
 * there as one line without waiting for a slow reader. open() makes the choice and sets the
 * descriptor and flags that writeLine() later goes by. keepOffLine() judges the descriptor open()
 * left, so it has to come after it.
 */
#include "tools/dsz/Messages.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace quorvine::dsz {

namespace {

bool sameEndpoint(const struct stat& first, const struct stat& second) {
  // Terminals are compared by device number, so two device nodes for one terminal still match;
  // pipes, sockets and files need the same device and inode.
  if (S_ISCHR(first.st_mode) && S_ISCHR(second.st_mode)) return first.st_rdev == second.st_rdev;
  return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

bool isOnLine(int fd, const LineName& line) {
  struct stat ours {};
  if (::fstat(fd, &ours) != 0) return false;
  std::vector<struct stat> ends;
  struct stat end {};
  switch (line.kind) {
    case LineName::Kind::device:
      if (::stat(line.path.c_str(), &end) == 0) ends.push_back(end);
      break;
    case LineName::Kind::standardIo:
      // Either end counts: with standard error joined to standard output, a match on descriptor 1
      // alone is enough.
      for (int fd : {STDIN_FILENO, STDOUT_FILENO}) {
        if (::fstat(fd, &end) == 0) ends.push_back(end);
      }
      break;
    case LineName::Kind::telnet:
    case LineName::Kind::descriptor:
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
    std::string why;
    if (errors_.open(errorFile, ErrorFile::Trust::named, &why)) return;
    // Comes before say(), which writes through the descriptor and flags set here.
    useStandardError();
    say("cannot use the error file " + why + "; messages go to standard error");
    return;
  }
  useStandardError();
}

void Messages::useStandardError() {
  struct stat info {};
  if (::fstat(STDERR_FILENO, &info) != 0) {
    fd_ = -1;
    return;
  }
  if (S_ISSOCK(info.st_mode)) {
    // Descriptor 2 itself stays in use, since a socket cannot be reopened through /proc;
    // MSG_DONTWAIT affects only the one send.
    socket_ = true;
    return;
  }
  if (!S_ISFIFO(info.st_mode) && ::isatty(STDERR_FILENO) != 1) return;
  // A terminal or pipe may stop reading. An open file description of this program's own can
  // be non-blocking without changing the one it shares with the door and the BBS.
  const int fd = ::open("/proc/self/fd/2", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0) {
    fd_ = fd;
    ownsFd_ = true;
  } else {
    mayStall_ = true;
  }
}

void Messages::keepOffLine(const LineName& line) {
  if (errors_.isOpen() || fd_ < 0 || !isOnLine(fd_, line)) return;
  if (ownsFd_) ::close(fd_);
  ownsFd_ = false;
  fd_ = -1;
}

void Messages::say(std::string_view text) {
  writeLine("dsz: " + std::string(text));
}

void Messages::pass(std::string_view line) {
  writeLine(std::string(line));
}

void Messages::writeLine(std::string line) {
  if (errors_.isOpen()) {
    errors_.write(line);
    return;
  }
  if (fd_ < 0) return;
  line += '\n';
  if (mayStall_) {
    // A zero time-out only asks whether there is room now.
    pollfd room{fd_, POLLOUT, 0};
    if (::poll(&room, 1, 0) != 1 || (room.revents & POLLOUT) == 0) return;
  }
  // What does not fit now is dropped: a message is never worth a stalled transfer.
  if (socket_) {
    ::send(fd_, line.data(), line.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    return;
  }
  // Only an interrupted write is repeated; EAGAIN or a short write ends the loop.
  while (::write(fd_, line.data(), line.size()) < 0 && errno == EINTR) {
  }
}

}  // namespace quorvine::dsz
