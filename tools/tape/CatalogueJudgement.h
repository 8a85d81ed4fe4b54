#pragma once
// Whether the catalogue of an open tape lets a restore go straight to a member, and if not, why.
// A restore and the node check judge it alike, so the check says what the next restore will do.

#include <optional>
#include <string>

#include "tools/tape/Catalogue.h"
#include "tools/tape/OpenTape.h"

namespace quorvine::tape {

struct TapeSettings;

enum class CatalogueVerdict {
  usable,         // describes this very archive: restores go straight to the member
  missing,        // there is none: restores scan, and nothing needs saying
  refused,        // there is one, but not a regular file that can be read (see refusal)
  damaged,        // not a whole catalogue of this version
  notSeekable,    // the archive is compressed or of a format that cannot be read from the middle
  otherBlocking,  // a tape's, counted in records of another size than the tape is read in
  stale,          // the archive was written again since the catalogue was made
};

struct CatalogueJudgement {
  std::string path;  // where the catalogue of this tape is looked for
  CatalogueVerdict verdict = CatalogueVerdict::missing;
  std::string refusal;                 // refused: "is a symbolic link, which is not followed", ...
  std::optional<Catalogue> catalogue;  // whenever it was read whole, usable or not
};

// The catalogue file of this tape: see cataloguePathFor; a remote tape's goes by its local name,
// as a device's does.
std::string cataloguePathOf(const OpenTape& tape, const TapeSettings& settings);

// Reads and judges the catalogue, in this order: missing, refused, damaged, notSeekable,
// otherBlocking (a tape device only: a file's catalogue holds byte offsets), stale. Reads the
// archive's identity only when it gets that far.
CatalogueJudgement judgeCatalogue(OpenTape& tape, const TapeSettings& settings);

}  // namespace quorvine::tape
