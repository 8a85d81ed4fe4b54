#pragma once
// A directory tree as the tape: an LTFS-mounted LTO tape, a NAS mount, any tree of the file
// areas' copies. Its members are the entries below its root, named by their path from it.
// Nothing is ever followed out of the tree: every component is opened without following a
// symbolic link, so a planted link (to a file or to a directory) is never read through, and
// only regular files are served.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/tape/MemberList.h"

namespace quorvine::tape {

struct TreeIdentity {
  std::uint64_t rootInode = 0;
  std::uint32_t topCrc = 0;  // CRC-32 of the names and inodes of the root's entries
  std::string volume;        // an LTFS volume's UUID; "-" for other trees
  bool operator==(const TreeIdentity&) const = default;
};

// A member of the tree with the date a copy of it carries.
struct TreeMember {
  FoundMember found;
  long mtimeNanoseconds = 0;
};

class DirectoryTree {
 public:
  // Whether `path` names a directory on this machine (the tape then is that tree).
  static bool isDirectory(const std::string& path);
  // Raises TapeError(archiveUnreadable) when the root cannot be opened.
  explicit DirectoryTree(std::string root);
  ~DirectoryTree();
  DirectoryTree(const DirectoryTree&) = delete;
  DirectoryTree& operator=(const DirectoryTree&) = delete;

  const std::string& path() const { return root_; }
  // Every entry below the root, directories included, each directory's entries in name order.
  std::vector<TreeMember> members() const;
  TreeIdentity identity() const;
  // The regular file at `relativePath`, opened for reading without following any link; -1 with
  // the reason in `why` when it is not one (or not there).
  int openMember(const std::string& relativePath, std::string& why) const;

 private:
  void walk(int directory, const std::string& prefix, unsigned depth,
            std::vector<TreeMember>& into) const;
  std::string root_;
  int fd_ = -1;
};

}  // namespace quorvine::tape
