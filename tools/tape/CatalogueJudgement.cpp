#include "tools/tape/CatalogueJudgement.h"

#include "tools/tape/CatalogueFile.h"
#include "tools/tape/TapeCommand.h"

namespace quorvine::tape {

std::string cataloguePathOf(const OpenTape& tape, const TapeSettings& settings) {
  return cataloguePathFor(tape.localName(), tape.isDevice() || tape.isRemote(),
                          settings.cataloguePath);
}

CatalogueJudgement judgeCatalogue(OpenTape& tape, const TapeSettings& settings) {
  CatalogueJudgement judged;
  judged.path = cataloguePathOf(tape, settings);
  const CatalogueText text = readCatalogueFile(judged.path);
  if (text.missing) return judged;
  if (text.refusal) {
    judged.verdict = CatalogueVerdict::refused;
    judged.refusal = *text.refusal;
    return judged;
  }
  judged.catalogue = parseCatalogue(text.bytes);
  const Catalogue* catalogue = judged.catalogue ? &*judged.catalogue : nullptr;
  if (catalogue == nullptr) {
    judged.verdict = CatalogueVerdict::damaged;
  } else if (catalogue->compressed || catalogue->format == CatalogueFormat::other) {
    judged.verdict = CatalogueVerdict::notSeekable;
  } else if (tape.isDevice() && catalogue->recordSize != settings.recordSize) {
    // A file's catalogue holds byte offsets, whatever the blocking it was made with; a tape's
    // record numbers hold only for the record size they were counted in.
    judged.verdict = CatalogueVerdict::otherBlocking;
  } else if (!(catalogue->identity == tape.identity())) {
    judged.verdict = CatalogueVerdict::stale;
  } else {
    judged.verdict = CatalogueVerdict::usable;
  }
  return judged;
}

}  // namespace quorvine::tape
