#include <archive.h>

#include "tools/tape/ArchiveReader.h"
#include "tools/tape/Catalogue.h"
#include "tools/tape/CatalogueJudgement.h"
#include "tools/tape/DirectoryTree.h"
#include "tools/tape/MemberTally.h"
#include "tools/tape/OpenTape.h"
#include "tools/tape/RestoredFile.h"
#include "tools/tape/SysopMessages.h"
#include "tools/tape/TapeCommands.h"
#include "tools/tape/TapeError.h"
#include "tools/tape/TapeLock.h"

namespace quorvine::tape {

namespace {

CatalogueFormat catalogueFormat(int family) {
  if (family == ARCHIVE_FORMAT_TAR) return CatalogueFormat::tar;
  if (family == ARCHIVE_FORMAT_CPIO) return CatalogueFormat::cpio;
  return CatalogueFormat::other;
}

struct ArchiveKind {
  CatalogueFormat format = CatalogueFormat::other;
  bool compressed = false;
};

// Catalogues the archive at the tape's current position, which is tape file `tapeFile` (from
// 1). Nothing when no archive starts there: the end of what is written on the tape.
std::optional<ArchiveKind> catalogueArchive(OpenTape& tape, unsigned tapeFile,
                                            const TapeSettings& settings, Catalogue& catalogue,
                                            MemberTally& tally) {
  const std::size_t recordSize = settings.recordSize;
  ArchiveReader reader(tape, ArchiveKinds::any);
  bool any = false;
  while (const auto entry = reader.nextEntry()) {
    any = true;
    tally.count(entry->path, entry->kind == EntryKind::directory, entry->isRegularFile,
                settings.areas);
    if (!entry->isRegularFile) continue;
    CatalogueMember member;
    member.path = entry->path;
    member.headerOffset = entry->headerOffset;
    member.dataOffset = entry->dataOffset;
    member.size = entry->size.value_or(0);
    member.mtime = entry->mtime;
    member.tapeFile = tapeFile - 1;
    member.tapeBlock = entry->headerOffset / recordSize;
    catalogue.members.push_back(std::move(member));
  }
  if (!any && tapeFile > 1 && reader.formatFamily() == ARCHIVE_FORMAT_EMPTY) return std::nullopt;
  return ArchiveKind{catalogueFormat(reader.formatFamily()), reader.isCompressed()};
}

// Every archive on the tape, one tape file after another, until one holds nothing: the
// double file mark (or the blank tape) after the last. A tape that cannot be spaced or read
// at the start of a later file has ended there too.
unsigned catalogueEveryArchive(OpenTape& tape, const TapeSettings& settings, Catalogue& catalogue,
                               ArchiveKind& kind, MemberTally& tally) {
  unsigned count = 0;
  for (unsigned file = 1;; ++file) {
    std::optional<ArchiveKind> found;
    const std::size_t before = catalogue.members.size();
    try {
      tape.selectArchive(file);
      found = catalogueArchive(tape, file, settings, catalogue, tally);
    } catch (const TapeError& error) {
      const bool damaged = error.code() == ExitCode::archiveDamaged;
      if (file == 1 || damaged || catalogue.members.size() != before) throw;
    }
    if (!found) return count;
    // One format for the whole catalogue: archives of different kinds are only scanned.
    if (count == 0) {
      kind = *found;
    } else if (found->format != kind.format) {
      kind.format = CatalogueFormat::other;
    }
    kind.compressed = kind.compressed || found->compressed;
    ++count;
  }
}

}  // namespace

std::string indexArchive(const TapeSettings& settings) {
  if (isTree(settings)) return indexTree(settings);
  TapeLock lock(settings);
  OpenTape tape(settings);
  Catalogue catalogue;
  catalogue.identity = tape.identity();
  catalogue.recordSize = settings.recordSize;
  const bool everyArchive = settings.allArchives && tape.isDevice();
  ArchiveKind kind;
  MemberTally tally;
  unsigned archives = 1;
  if (everyArchive) {
    archives = catalogueEveryArchive(tape, settings, catalogue, kind, tally);
  } else {
    const auto found = catalogueArchive(tape, tape.archiveNumber(), settings, catalogue, tally);
    if (!found) requireArchive(tape);
    kind = found.value_or(ArchiveKind{});
  }
  catalogue.format = kind.format;
  catalogue.compressed = kind.compressed;

  const std::string path = cataloguePathOf(tape, settings);
  RestoredFile file(path, false);
  const std::string text = formatCatalogue(catalogue);
  file.write(text.data(), text.size());
  file.commit(text.size());
  if (catalogue.compressed || catalogue.format == CatalogueFormat::other) {
    tellSysop("note: " + tape.path() +
              " is compressed or of a format that cannot be read from the middle; restores will "
              "read it whole");
  }
  const std::string what =
      everyArchive ? std::to_string(archives) + " archives on " + tape.path() : tape.path();
  return "indexed " + what + " into " + path + ": " + tally.summary();
}

}  // namespace quorvine::tape
