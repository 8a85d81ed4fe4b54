#include <algorithm>
#include <climits>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <vector>

#include "tools/tape/ArchiveReader.h"
#include "tools/tape/Catalogue.h"
#include "tools/tape/MemberName.h"
#include "tools/tape/OpenTape.h"
#include "tools/tape/Progress.h"
#include "tools/tape/RestoredFile.h"
#include "tools/tape/TapeCommands.h"
#include "tools/tape/TapeError.h"
#include "tools/tape/TapeLock.h"

namespace quorvine::tape {

namespace {

constexpr std::size_t kCopyChunk = 64 * 1024;

using PathMatcher = std::function<bool(const std::string& storedPath)>;

// Where an extracted member goes, and who watches it arrive.
struct Destination {
  RestoredFile& file;
  bool verify;
  Progress& progress;
};

struct Attempt {
  bool restored = false;
  std::optional<std::string> hardlinkTarget;  // the member is a link whose data lies elsewhere
};

// Copies the current entry's data and lets DEST appear only when all of it has arrived.
void copyEntry(ArchiveReader& reader, const ArchiveEntry& entry, Destination& to) {
  RestoredFile& out = to.file;
  std::vector<char> buffer(kCopyChunk);
  to.progress.extracting(0, entry.size);
  while (const std::size_t got = reader.readData(buffer.data(), buffer.size())) {
    out.write(buffer.data(), got);
    to.progress.extracting(out.bytesWritten(), entry.size);
  }
  if (entry.size && out.bytesWritten() != *entry.size) {
    fail(ExitCode::archiveDamaged, "member " + entry.path + " ended after " +
                                       std::to_string(out.bytesWritten()) + " of " +
                                       std::to_string(*entry.size) + " bytes");
  }
  out.commit(to.verify, entry.size.value_or(out.bytesWritten()));
}

bool isDataLessLink(const ArchiveEntry& entry) {
  return entry.hardlinkTarget && entry.size.value_or(0) == 0;
}

Attempt extract(ArchiveReader& reader, const ArchiveEntry& entry, Destination& to) {
  if (isDataLessLink(entry)) return {false, entry.hardlinkTarget};
  copyEntry(reader, entry, to);
  return {true, std::nullopt};
}

// Reads the whole archive from its start up to the first regular member that matches.
Attempt scanAndExtract(OpenTape& tape, const PathMatcher& matches, Destination& to) {
  tape.toStart();
  ArchiveReader reader(tape, ArchiveKinds::any);
  while (const auto entry = reader.nextEntry()) {
    if (entry->isRegularFile && matches(entry->path)) return extract(reader, *entry, to);
  }
  return {};
}

ArchiveKinds positionedKinds(CatalogueFormat format) {
  return format == CatalogueFormat::cpio ? ArchiveKinds::cpio : ArchiveKinds::tar;
}

// Reads one entry at the catalogued header. Nothing when the entry found there is not the one
// catalogued, so that the caller scans instead.
std::optional<Attempt> extractAt(OpenTape& tape, const Catalogue& catalogue,
                                 const CatalogueMember& member, Destination& to) {
  std::optional<ArchiveEntry> entry;
  std::optional<ArchiveReader> reader;
  try {
    const auto tapeFile = std::min<std::uint64_t>(member.tapeFile + 1, UINT_MAX);
    const std::size_t skip =
        tape.toRecordHolding(member.headerOffset, static_cast<unsigned>(tapeFile));
    reader.emplace(tape, positionedKinds(catalogue.format), skip);
    entry = reader->nextEntry();
  } catch (const TapeError&) {
    return std::nullopt;
  }
  if (!entry || !entry->isRegularFile || entry->path != member.path ||
      entry->size.value_or(0) != member.size) {
    return std::nullopt;
  }
  return extract(*reader, *entry, to);
}

std::optional<Catalogue> readCatalogue(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::ostringstream text;
  text << file.rdbuf();
  return parseCatalogue(text.str());
}

// The catalogue when it describes this very archive and allows going straight to a member.
std::optional<Catalogue> usableCatalogue(OpenTape& tape, const TapeSettings& settings) {
  const std::string path = cataloguePathFor(tape.localName(), tape.isDevice() || tape.isRemote(),
                                            settings.cataloguePath);
  auto catalogue = readCatalogue(path);
  if (!catalogue) return std::nullopt;
  if (catalogue->compressed || catalogue->format == CatalogueFormat::other ||
      catalogue->recordSize != settings.recordSize) {
    return std::nullopt;
  }
  if (!(catalogue->identity == tape.identity())) {
    std::printf("tape: the catalogue %s no longer matches %s; reading the whole archive\n",
                path.c_str(), tape.path().c_str());
    return std::nullopt;
  }
  return catalogue;
}

PathMatcher matchingName(const std::string& name) {
  return [name](const std::string& stored) { return memberNameMatches(name, stored); };
}

// A data-less hard link names the member that carries the data; that one is read instead.
[[noreturn]] void linkTargetMissing(const std::string& name, const std::string& target) {
  fail(ExitCode::archiveDamaged,
       name + " is a hard link to " + target + ", which the archive does not hold");
}

Attempt restoreByCatalogue(OpenTape& tape, const Catalogue& catalogue, const std::string& name,
                           Destination& to, bool& fellBack) {
  const CatalogueMember* member = findMember(catalogue, name);
  if (member == nullptr) return {};
  auto attempt = extractAt(tape, catalogue, *member, to);
  if (attempt && attempt->hardlinkTarget) {
    const std::string target = *attempt->hardlinkTarget;
    // A hard link names a member of its own archive.
    const Catalogue sameArchive = membersOfTapeFile(catalogue, member->tapeFile);
    const CatalogueMember* carrier = findMember(sameArchive, target);
    if (carrier == nullptr) linkTargetMissing(name, target);
    attempt = extractAt(tape, catalogue, *carrier, to);
    if (attempt && !attempt->restored) linkTargetMissing(name, target);
  }
  if (attempt) return *attempt;
  fellBack = true;
  to.progress.endLine();
  std::printf("tape: %s was not at its catalogued place; reading the whole archive\n",
              name.c_str());
  return {};
}

Attempt restoreByScan(OpenTape& tape, const std::string& name, Destination& to) {
  Attempt attempt = scanAndExtract(tape, matchingName(name), to);
  if (attempt.hardlinkTarget) {
    const std::string target = *attempt.hardlinkTarget;
    attempt = scanAndExtract(tape, matchingName(target), to);
    if (!attempt.restored) linkTargetMissing(name, target);
  }
  return attempt;
}

}  // namespace

std::string restoreMember(const TapeSettings& settings, const TapeCommand& command) {
  const std::string destination = destinationPath(command.destination);
  const std::string& name = command.memberName;
  if (normaliseMemberName(name).empty()) fail(ExitCode::usage, "empty member name");
  OpenTape tape(settings);
  TapeLock lock(tape);
  RestoredFile out(destination);
  auto catalogue = usableCatalogue(tape, settings);
  if (catalogue && settings.tapeFile) {
    catalogue = membersOfTapeFile(*catalogue, *settings.tapeFile - 1);
  }

  // Declared after the tape, so that it is gone (its line ended) before the tape is closed.
  Progress progress = progressOnStandardError(name);
  tape.observePosition([&progress, size = tape.knownSize()](std::uint64_t position) {
    progress.scanning(position, size);
  });
  Destination to{out, command.verify, progress};
  Attempt attempt;
  bool scan = true;
  if (catalogue) {
    bool fellBack = false;
    attempt = restoreByCatalogue(tape, *catalogue, name, to, fellBack);
    scan = fellBack;
  }
  if (scan) attempt = restoreByScan(tape, name, to);
  if (!attempt.restored) fail(ExitCode::notFound, name + " is not on the tape " + tape.path());
  progress.finish();
  tape.observePosition({});
  return "restored " + name + " (" + std::to_string(out.bytesWritten()) + " bytes) to " +
         destination + (scan ? "" : " through the catalogue") +
         (command.verify ? ", verified" : "");
}

}  // namespace quorvine::tape
