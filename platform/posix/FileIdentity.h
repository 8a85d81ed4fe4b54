#pragma once
// Which file a descriptor or a path stands for, so that two names of one terminal (its
// /dev/pts path, /dev/tty, an inherited standard handle) are known to be the same line.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace quorvine {

struct FileIdentity {
  bool known = false;
  bool device = false;  // a character device: told apart by its device number alone
  dev_t fileSystem = 0;
  ino_t inode = 0;
  dev_t number = 0;
};

// For a terminal, the device underneath it (the pseudo-terminal behind /dev/tty).
FileIdentity identityOf(int fd);
FileIdentity identityOfPath(const std::string& path);
bool sameFile(const FileIdentity& a, const FileIdentity& b);
bool isAnyOf(const FileIdentity& file, const std::vector<FileIdentity>& files);

// The device number of this process's controlling terminal, as /proc lists it; nothing without
// one.
std::optional<dev_t> controllingTerminal();

// The slave side of a pseudo-terminal, where a line's rate and modem lines mean nothing.
bool isPseudoTerminal(int fd);

}  // namespace quorvine
