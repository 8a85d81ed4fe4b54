/*
 * Reduces a descriptor or a path to a few stat fields that can be compared. A failed stat gives an
 * identity that is not known, and sameFile matches such a one with nothing, not even another
 * unknown. For descriptors, the number of a terminal is replaced by that of the device behind it
 * where the kernel or /proc can tell.
 */
#include "FileIdentity.h"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <optional>

#include "ProcStat.h"

namespace quorvine {

namespace {

// UNIX98 pseudo-terminal slaves, and the old BSD ones.
constexpr unsigned kFirstPtsMajor = 136;
constexpr unsigned kLastPtsMajor = 143;
constexpr unsigned kBsdPtySlaveMajor = 3;
constexpr unsigned kTtyMajor = 5;  // /dev/tty is 5,0

FileIdentity fromStatus(const struct stat& status) {
  FileIdentity identity;
  identity.known = true;
  identity.device = S_ISCHR(status.st_mode);
  identity.fileSystem = status.st_dev;
  identity.inode = status.st_ino;
  identity.number = status.st_rdev;
  return identity;
}

}  // namespace

FileIdentity identityOf(int fd) {
  struct stat status {};
  if (fd < 0 || ::fstat(fd, &status) != 0) return {};
  FileIdentity identity = fromStatus(status);
  // /dev/tty is a device of its own; the terminal it leads to has another number.
  unsigned int underlying = 0;
  if (identity.device && ::isatty(fd) == 1) {
    // Where the ioctl fails, only /dev/tty itself needs the /proc lookup; another terminal's
    // st_rdev already names it.
    if (::ioctl(fd, TIOCGDEV, &underlying) == 0) {
      identity.number = static_cast<dev_t>(underlying);
    } else if (identity.number == makedev(kTtyMajor, 0)) {
      if (auto terminal = controllingTerminal()) identity.number = *terminal;
    }
  }
  return identity;
}

FileIdentity identityOfPath(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return {};
  return fromStatus(status);
}

bool sameFile(const FileIdentity& a, const FileIdentity& b) {
  if (!a.known || !b.known || a.device != b.device) return false;
  // Two nodes in different directories or file systems can lead to one device, so inode and file
  // system are left out here.
  if (a.device) return a.number == b.number;
  return a.fileSystem == b.fileSystem && a.inode == b.inode;
}

// /proc gives the number with its minor in bits 31-20 and 7-0 and its major in bits 15-8.
std::optional<dev_t> controllingTerminal() {
  const auto after = statFieldsOf("self");
  if (!after) return std::nullopt;
  char state = 0;
  long long parent = 0, group = 0, session = 0, terminal = 0;
  // The terminal is the fifth field from the state on, and 0 there means that the process has
  // none.
  if (std::sscanf(after->c_str(), " %c %lld %lld %lld %lld", &state, &parent, &group, &session,
                  &terminal) != 5 ||
      terminal == 0)
    return std::nullopt;
  const auto bits = static_cast<unsigned long long>(terminal);
  // For major 136 and minor 256 the field is 0x108800: bits 15-8 give 0x88, which is 136, and the
  // shift by 12 brings bit 20 down to bit 8, which is 256.
  return makedev((bits >> 8) & 0xfff, (bits & 0xff) | ((bits >> 12) & 0xfff00));
}

bool isAnyOf(const FileIdentity& file, const std::vector<FileIdentity>& files) {
  for (const auto& other : files)
    if (sameFile(file, other)) return true;
  return false;
}

bool isPseudoTerminal(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISCHR(status.st_mode)) return false;
  const unsigned deviceMajor = major(status.st_rdev);
  return (deviceMajor >= kFirstPtsMajor && deviceMajor <= kLastPtsMajor) ||
         deviceMajor == kBsdPtySlaveMajor;
}

}  // namespace quorvine
