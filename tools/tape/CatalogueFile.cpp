/*
 * Reads a whole catalogue file into memory and reports failure in the result instead of throwing.
 * A caller has to look at `missing` and `refusal` before `bytes`, since a read that fails midway
 * leaves the part already read.
 */
#include "tools/tape/CatalogueFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/posix/ErrnoText.h"

namespace quorvine::tape {

CatalogueText readCatalogueFile(const std::string& path) {
  CatalogueText text;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) {
      text.missing = true;
    } else if (errno == ELOOP) {
      text.refusal = "is a symbolic link, which is not followed";
    } else {
      text.refusal = std::string("cannot be opened (") + errnoText(errno) + ")";
    }
    return text;
  }
  struct stat info {};
  // Checked on the open descriptor, so the file judged is the very file read.
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    text.refusal = "is not a regular file";
    return text;
  }
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    // A signal that interrupts the read is no error.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      text.refusal = std::string("cannot be read (") + errnoText(errno) + ")";
      break;
    }
    if (got == 0) break;
    text.bytes.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return text;
}

}  // namespace quorvine::tape
