#pragma once
// The one large archive the restore and tape-memory rows share: 2 GiB of pseudo-random members
// (1 GiB when /tmp has less than 8 GB free), made once per run and removed at the end, with the
// catalogue `tape index` makes of it.

#include <string>

#include "bench/TestArchive.h"

namespace bench {

struct SharedArchive {
  std::string dir;        // scratch directory holding it all
  std::string path;       // the archive
  std::string catalogue;  // TAPE_INDEX, made by `tape index`
  std::string sizeText;   // "2 GiB"
  std::uint64_t bytes = 0;
  MemberPlace small;  // SMALL.BIN, 1 MiB, first
  MemberPlace huge;   // HUGE.BIN, 1 GiB, second
  MemberPlace last;   // LAST.BIN, 64 MiB, at the very end
};

// Made on first use; throws when it cannot be.
const SharedArchive& sharedArchive();

std::string tapeProgram();

}  // namespace bench
