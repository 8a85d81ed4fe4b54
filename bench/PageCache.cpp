#include "bench/PageCache.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace bench {

std::optional<std::string> dropPageCache() {
  sync();  // dirty pages are not dropped, and would be written during the timed run
  const int fd = open("/proc/sys/vm/drop_caches", O_WRONLY | O_CLOEXEC);
  if (fd < 0) return std::string("cannot open /proc/sys/vm/drop_caches: ") + std::strerror(errno);
  const bool written = write(fd, "3", 1) == 1;
  const int error = errno;
  close(fd);
  if (!written) return std::string("cannot drop the page cache: ") + std::strerror(error);
  return std::nullopt;
}

void settleFileSystems() {
  sync();
}

}  // namespace bench
