#pragma once
// The catalogue of a directory tree: the tree is its own catalogue, so this one records the
// tree's identity (a replaced tree or another LTFS volume at the same mount is noticed) and
// each regular file's path, size and date, so that a restore opens the member at once.
//
//   quorvine-tree-catalogue 1
//   tree ROOT-INODE TOP-CRC32 VOLUME          (TOP-CRC32 in hex; VOLUME an LTFS UUID or -)
//   member SIZE MTIME-SECONDS MTIME-NANOSECONDS PATH
// PATH is written as the archive catalogue writes it.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/tape/DirectoryTree.h"

namespace quorvine::tape {

struct TreeCatalogue {
  TreeIdentity identity;
  std::vector<TreeMember> members;  // regular files only
};

std::string formatTreeCatalogue(const TreeCatalogue& catalogue);
std::optional<TreeCatalogue> parseTreeCatalogue(std::string_view text);

}  // namespace quorvine::tape
