/*
 * Finds a process's parent in the kernel's stat line: parentOf parses what statFieldsOf has cut
 * from procFileText's text, and a failure at any step comes back as an empty optional.
 */
#include "ProcStat.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace quorvine {

std::optional<std::string> readWholeFile(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) {
      text.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0) {
      return text;
    } else if (errno != EINTR) {
      // A failed read drops the text gathered so far, so no caller sees half a file; EINTR alone
      // goes round again.
      return std::nullopt;
    }
  }
}

std::optional<std::string> procFileText(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  auto text = readWholeFile(fd);
  ::close(fd);
  return text;
}

std::optional<std::string> statFieldsOf(const std::string& process) {
  const auto read = procFileText("/proc/" + process + "/stat");
  if (!read) return std::nullopt;
  const std::string& text = *read;
  const auto close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  return text.substr(close + 1);
}

std::optional<pid_t> parentOf(pid_t pid) {
  const auto fields = statFieldsOf(std::to_string(pid));
  if (!fields) return std::nullopt;
  char state = 0;
  int parent = 0;
  // The cut text starts with a blank, which %c would take as the state; the format's leading blank
  // skips it, so " S 7 7" gives 'S' and 7.
  if (std::sscanf(fields->c_str(), " %c %d", &state, &parent) != 2) return std::nullopt;
  return static_cast<pid_t>(parent);
}

}  // namespace quorvine
