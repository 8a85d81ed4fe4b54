#include <archive.h>

#include "tools/tape/ArchiveReader.h"
#include "tools/tape/Catalogue.h"
#include "tools/tape/OpenTape.h"
#include "tools/tape/RestoredFile.h"
#include "tools/tape/SysopMessages.h"
#include "tools/tape/TapeCommands.h"
#include "tools/tape/TapeLock.h"

namespace quorvine::tape {

namespace {

CatalogueFormat catalogueFormat(int family) {
  if (family == ARCHIVE_FORMAT_TAR) return CatalogueFormat::tar;
  if (family == ARCHIVE_FORMAT_CPIO) return CatalogueFormat::cpio;
  return CatalogueFormat::other;
}

}  // namespace

std::string indexArchive(const TapeSettings& settings) {
  OpenTape tape(settings.archivePath, settings.recordSize);
  TapeLock lock(tape);
  Catalogue catalogue;
  catalogue.identity = tape.identity();
  catalogue.recordSize = settings.recordSize;
  ArchiveReader reader(tape, ArchiveKinds::any);
  while (const auto entry = reader.nextEntry()) {
    if (!entry->isRegularFile) continue;
    CatalogueMember member;
    member.path = entry->path;
    member.headerOffset = entry->headerOffset;
    member.dataOffset = entry->dataOffset;
    member.size = entry->size.value_or(0);
    member.mtime = entry->mtime;
    member.tapeBlock = entry->headerOffset / settings.recordSize;
    catalogue.members.push_back(std::move(member));
  }
  catalogue.format = catalogueFormat(reader.formatFamily());
  catalogue.compressed = reader.isCompressed();

  const std::string path = cataloguePathFor(tape.path(), tape.isDevice(), settings.cataloguePath);
  RestoredFile file(path, false);
  const std::string text = formatCatalogue(catalogue);
  file.write(text.data(), text.size());
  file.commit(text.size());
  if (catalogue.compressed || catalogue.format == CatalogueFormat::other) {
    tellSysop("note: " + tape.path() +
              " is compressed or of a format that cannot be read from the middle; restores will "
              "read it whole");
  }
  return "indexed " + std::to_string(catalogue.members.size()) + " members of " + tape.path() +
         " into " + path;
}

}  // namespace quorvine::tape
