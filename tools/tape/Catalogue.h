#pragma once
// The catalogue that `tape index` writes and `tape restore` reads: where each member's headers
// and data start in the uncompressed archive, and an identity of the archive it describes, so a
// restore can tell that the archive was rewritten since.
//
// Text, one record per line, fields separated by one blank:
//   quorvine-tape-catalogue 2
//   archive SIZE MTIME-SECONDS MTIME-NANOSECONDS HEAD-CRC32 TAIL-CRC32 RECORD-SIZE FORMAT
//           COMPRESSED                                             (one line; CRCs in hex)
//   member HEADER-OFFSET DATA-OFFSET SIZE MTIME TAPE-FILE TAPE-BLOCK PATH
// FORMAT is tar, cpio or other; COMPRESSED 0 or 1. TAPE-FILE is the tape file that holds the
// member's archive, counted from 0 (index --all catalogues every archive on a tape), and
// TAPE-BLOCK the record of that tape file that holds the member's first header.
// PATH is the last field, with "%", blanks and control bytes written as %XX. Members are in
// archive order (tape file by tape file), every copy of a name that the archive holds more
// than once included.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/tape/MemberChoice.h"
#include "tools/tape/OpenTape.h"

namespace quorvine::tape {

enum class CatalogueFormat { tar, cpio, other };

struct CatalogueMember {
  std::string path;
  std::uint64_t headerOffset = 0;
  std::uint64_t dataOffset = 0;
  std::uint64_t size = 0;
  std::int64_t mtime = 0;
  std::uint64_t tapeFile = 0;
  std::uint64_t tapeBlock = 0;
  bool operator==(const CatalogueMember&) const = default;
};

struct Catalogue {
  ArchiveIdentity identity;
  std::uint64_t recordSize = 0;
  CatalogueFormat format = CatalogueFormat::other;
  bool compressed = false;
  std::vector<CatalogueMember> members;
  bool operator==(const Catalogue&) const = default;
};

std::string formatCatalogue(const Catalogue& catalogue);
// A PATH field as catalogues write it ("%", blanks and control bytes as %XX), and back; nothing
// for a field that is not one.
std::string escapeCataloguePath(std::string_view path);
std::optional<std::string> unescapeCataloguePath(std::string_view text);
// Nothing for a text that is not a whole catalogue of this version.
std::optional<Catalogue> parseCatalogue(std::string_view text);
// The copy a restore gives: of the members that `choice` takes, the one in the first of the file
// areas, and of those the last (the copy tar would leave); among the members whose headers lie
// before `before` when it is given. Members are found by their last component, so a caller's
// name finds its member in whatever directory the archive holds it.
const CatalogueMember* findMember(const Catalogue& catalogue, const MemberChoice& choice,
                                  std::optional<std::uint64_t> before = std::nullopt);
// The same for a name as the door gives it, in every directory.
const CatalogueMember* findMember(const Catalogue& catalogue, std::string_view name,
                                  std::optional<std::uint64_t> before = std::nullopt);
// The catalogue of one archive of a tape: its members in tape file `tapeFile` (from 0).
Catalogue membersOfTapeFile(const Catalogue& catalogue, std::uint64_t tapeFile);

// $TAPE_INDEX when given; ARCHIVE.idx beside an archive file; /var/tmp/tape-DEVICE.idx for a
// device, whose own directory (/dev) is no place for files.
std::string cataloguePathFor(const std::string& archivePath, bool isDevice,
                             const std::optional<std::string>& configured);

}  // namespace quorvine::tape
