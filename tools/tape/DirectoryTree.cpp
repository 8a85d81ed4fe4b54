/*
 * Presents a directory tree as a list of members and hands out its regular files. The constructor
 * opens the root once, and the later lookups start from that descriptor, so renaming or relinking
 * the root's path afterwards does not redirect them. members() descends through walk(), identity()
 * samples only the root's own entries, and openMember() resolves one relative path a component at
 * a time. They keep nothing between calls but the descriptor, so their order is free.
 */
#include "tools/tape/DirectoryTree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "tools/tape/Crc32.h"
#include "tools/tape/TapeError.h"

namespace quorvine::tape {

namespace {

// Deeper than any file area; a tree deeper still is walked to here.
constexpr unsigned kDeepestDirectory = 64;

EntryKind kindOf(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::regular;
  if (S_ISDIR(mode)) return EntryKind::directory;
  if (S_ISLNK(mode)) return EntryKind::symbolicLink;
  if (S_ISCHR(mode) || S_ISBLK(mode)) return EntryKind::device;
  if (S_ISFIFO(mode)) return EntryKind::fifo;
  if (S_ISSOCK(mode)) return EntryKind::socket;
  return EntryKind::other;
}

// A directory that cannot be duplicated or opened for listing gives an empty list, the same as an
// empty directory.
std::vector<std::string> entryNames(int directory) {
  std::vector<std::string> names;
  // closedir() closes the descriptor given to fdopendir(), so a duplicate is handed over and the
  // caller's own stays open.
  const int fd = dup(directory);
  if (fd < 0) return names;
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return names;
  }
  // The duplicate shares its read position with the original. Without the rewind, a second listing
  // of the root would begin where the first one ended.
  rewinddir(dir);
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  // readdir() returns names in whatever order the file system keeps them; sorting makes the
  // listing, and the checksum in identity(), repeatable for an unchanged tree.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

bool DirectoryTree::isDirectory(const std::string& path) {
  struct stat info {};
  return !path.empty() && stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

DirectoryTree::DirectoryTree(std::string root) : root_(std::move(root)) {
  // The root is the sysop's own setting and may be reached through a link (/srv/backup ->
  // /mnt/nas); below it nothing is followed.
  fd_ = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) {
    fail(ExitCode::archiveUnreadable, withErrno("cannot open the tree " + root_, errno));
  }
}

DirectoryTree::~DirectoryTree() {
  ::close(fd_);
}

// A directory goes into the list before its contents. With a directory "a" holding "b" beside a
// file "a.txt", the order is "a/", "a/b", "a.txt", so the whole list is not in plain string order.
void DirectoryTree::walk(int directory, const std::string& prefix, unsigned depth,
                         std::vector<TreeMember>& into) const {
  for (const std::string& name : entryNames(directory)) {
    struct stat info {};
    // An entry that vanished since the names were read is left out.
    if (fstatat(directory, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    const std::string path = prefix + name;
    const EntryKind kind = kindOf(info.st_mode);
    const auto size = kind == EntryKind::regular ? static_cast<std::uint64_t>(info.st_size) : 0;
    into.push_back(
        {{kind == EntryKind::directory ? path + "/" : path, kind, size, info.st_mtim.tv_sec},
         info.st_mtim.tv_nsec});
    // The root's entries are seen at depth 0. A directory found at depth 64 is still listed but
    // not entered, which also bounds the descriptors held open, one for each level.
    if (kind != EntryKind::directory || depth >= kDeepestDirectory) continue;
    // O_NOFOLLOW makes this fail if the directory was replaced by a link after the fstatat above.
    const int sub =
        openat(directory, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) continue;
    walk(sub, path + "/", depth + 1, into);
    ::close(sub);
  }
}

std::vector<TreeMember> DirectoryTree::members() const {
  std::vector<TreeMember> found;
  walk(fd_, "", 0, found);
  return found;
}

TreeIdentity DirectoryTree::identity() const {
  TreeIdentity id;
  struct stat info {};
  if (fstat(fd_, &info) == 0) id.rootInode = info.st_ino;
  Crc32 crc;
  for (const std::string& name : entryNames(fd_)) {
    struct stat entry {};
    if (fstatat(fd_, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // A NUL cannot occur in a file name, so the separators keep name "a" with inode 12 apart from
    // name "a1" with inode 2.
    const std::string item = name + '\0' + std::to_string(entry.st_ino) + '\0';
    crc.update(item.data(), item.size());
  }
  id.topCrc = crc.value();
  char uuid[128] = {};
  // A missing attribute, an empty one or one longer than 127 bytes leaves "-" in place.
  const ssize_t got = fgetxattr(fd_, "user.ltfs.volumeUUID", uuid, sizeof uuid - 1);
  id.volume = "-";
  if (got > 0) {
    id.volume.assign(uuid, static_cast<std::size_t>(got));
    for (char& c : id.volume) {
      // The cast keeps bytes from 128 up unchanged; as signed chars they would be negative and
      // count as control characters.
      if (static_cast<unsigned char>(c) <= 32 || c == 127) c = '_';
    }
  }
  return id;
}

int DirectoryTree::openMember(const std::string& relativePath, std::string& why) const {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= relativePath.size()) {
    const auto slash = relativePath.find('/', start);
    const std::string part = relativePath.substr(start, slash - start);
    // O_NOFOLLOW does not stop "..", so such parts are refused before anything is opened.
    if (part == "." || part == "..") {
      why = "leads out of its directory";
      return -1;
    }
    // Empty parts are dropped: "/a//b/" becomes "a", "b", still resolved from the root.
    if (!part.empty()) parts.push_back(part);
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  if (parts.empty()) {
    why = "is no file";
    return -1;
  }
  int directory = fd_;
  int fd = -1;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer, since the type is checked
    // only afterwards.
    const int flags = last ? O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC
                           : O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    fd = openat(directory, parts[i].c_str(), flags);
    // Saved first because close() may change errno.
    const int err = errno;
    // Each intermediate directory is closed once the next open was tried; fd_ belongs to the
    // object and stays open.
    if (directory != fd_) ::close(directory);
    if (fd < 0) {
      if (err == ELOOP || err == ENOTDIR) {
        why = last ? "is a symbolic link, which is never followed"
                   : "passes through a symbolic link, which is never followed";
      } else {
        why = withErrno("cannot be opened", err);
      }
      return -1;
    }
    directory = fd;
  }
  struct stat info {};
  // The check is on the opened descriptor, not the name, so the file cannot be exchanged in
  // between.
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    why = "is not a regular file";
    return -1;
  }
  const int flags = fcntl(fd, F_GETFL);
  // Non-blocking mode served only the open; the caller gets an ordinary blocking descriptor, which
  // it must close.
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

}  // namespace quorvine::tape
