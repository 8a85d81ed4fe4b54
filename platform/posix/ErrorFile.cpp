/*
 * Builds stamped lines and appends them to a file that is vetted when opened. Node and caller
 * travel through the process environment: the naming functions store them there and write() reads
 * them back for each line, so a name set after open() still shows on later lines. open() checks a
 * strict path before and after opening it and keeps the descriptor only once both checks pass.
 */
#include "ErrorFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ErrnoText.h"
#include "ProcessEnvironment.h"
#include "include/Text.h"

namespace quorvine {

namespace {

std::string stampOf(std::time_t now) {
  std::tm local{};
  if (::localtime_r(&now, &local) == nullptr) return "(no local time)";
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

std::string field(std::string_view value) {
  return "[" + (value.empty() ? std::string("-") : visibleControlBytes(value)) + "]";
}

std::string environmentText(const char* name) {
  return environmentValue(name).value_or("");
}

// An empty value removes the variable, which then reads back as empty and shows as [-].
void nameInEnvironment(const char* name, std::string_view value) {
  const std::string shown = visibleControlBytes(value);
  if (shown.empty())
    ::unsetenv(name);
  else
    ::setenv(name, shown.c_str(), 1);
}

std::string refusal(const std::string& path, const std::string& why) {
  return path + ": " + why;
}

}  // namespace

std::string errorFileLine(std::string_view text, std::time_t now, std::string_view node,
                          std::string_view caller) {
  return stampOf(now) + " " + field(node) + " " + field(caller) + " " +
         visibleControlBytes(text, "\t") + "\n";
}

std::string callFields() {
  return field(environmentText(kNodeVariable)) + " " + field(environmentText(kCallerVariable));
}

void nameNodeForErrorFile(std::string_view controlFile) {
  nameInEnvironment(kNodeVariable, controlFile);
}

void nameCallerForErrorFile(std::string_view callerName) {
  nameInEnvironment(kCallerVariable, callerName);
}

// The file held before is given up first, so a failed open leaves nothing open, while path()
// already names the path that was tried.
bool ErrorFile::open(const std::string& path, Trust trust, std::string* why) {
  fd_.reset();
  path_ = path;
  // Looked at before the open as well, so that what is no regular file is named as such (a
  // FIFO without a reader would only fail the open).
  struct stat before {};
  if (trust == Trust::strict && ::lstat(path.c_str(), &before) == 0 && !S_ISREG(before.st_mode)) {
    if (why != nullptr)
      *why = refusal(path, S_ISLNK(before.st_mode) ? "a symbolic link (refused)"
                                                   : "not a regular file (refused)");
    return false;
  }
  // Not waiting for a FIFO's reader, and never taking a terminal as the controlling one.
  int flags = O_WRONLY | O_APPEND | O_CREAT | O_NOCTTY | O_CLOEXEC | O_NONBLOCK;
  // A link put in place after the lstat above makes the open fail with ELOOP, reported below as a
  // symbolic link.
  if (trust == Trust::strict) flags |= O_NOFOLLOW;
  OwnedFd file(::open(path.c_str(), flags, 0644));
  if (!file.valid()) {
    // Saved at once, since building the message may change errno.
    const int err = errno;
    if (why != nullptr)
      *why = refusal(path, err == ELOOP && trust == Trust::strict ? "a symbolic link (refused)"
                                                                  : errnoText(err));
    return false;
  }
  // Asked of the descriptor, so the answer is about the file actually opened, even if the path was
  // replaced since the first look.
  if (trust == Trust::strict) {
    struct stat status {};
    std::string problem;
    if (::fstat(file.get(), &status) != 0)
      problem = errnoText(errno);
    else if (!S_ISREG(status.st_mode))
      problem = "not a regular file (refused)";
    else if (status.st_nlink > 1)
      problem = "has " + std::to_string(status.st_nlink) + " links (refused)";
    if (!problem.empty()) {
      if (why != nullptr) *why = refusal(path, problem);
      return false;
    }
  }
  fd_ = std::move(file);
  return true;
}

bool ErrorFile::openNamed(std::string* why) {
  const std::string named = environmentText(kErrorFileVariable);
  if (named.empty()) return false;
  return open(named, Trust::named, why);
}

bool ErrorFile::write(std::string_view text) {
  if (!fd_.valid()) return false;
  const std::string line = errorFileLine(text, std::time(nullptr), environmentText(kNodeVariable),
                                         environmentText(kCallerVariable));
  // Only an interrupted write is tried again. A short one is not continued, because the rest would
  // be a second append and another program's line could land between the two.
  for (;;) {
    const ssize_t done = ::write(fd_.get(), line.data(), line.size());
    if (done >= 0) return static_cast<size_t>(done) == line.size();
    if (errno != EINTR) return false;
  }
}

}  // namespace quorvine
