#include <archive.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <vector>

#include "tools/tape/ArchiveReader.h"
#include "tools/tape/Catalogue.h"
#include "tools/tape/CatalogueJudgement.h"
#include "tools/tape/DirectoryTree.h"
#include "tools/tape/MemberChoice.h"
#include "tools/tape/MemberName.h"
#include "tools/tape/OpenTape.h"
#include "tools/tape/Progress.h"
#include "tools/tape/ProgressReport.h"
#include "tools/tape/RestoredFile.h"
#include "tools/tape/SysopMessages.h"
#include "tools/tape/TapeCommands.h"
#include "tools/tape/TapeError.h"
#include "tools/tape/TapeLock.h"

namespace quorvine::tape {

namespace {

constexpr std::size_t kZeroChunk = 64 * 1024;
constexpr const char* kReadingWhole = "; reading the whole archive";
// Headers and padding around a member's data that a read at its header takes besides the data:
// long names and pax records included, so that a web tape asks for the member in one request.
constexpr std::uint64_t kHeaderAllowance = 16 * 1024;

// Where an extracted member goes, and who watches it arrive.
struct Destination {
  RestoredFile& file;
  bool verify;
  Progress& progress;
};

struct Attempt {
  bool restored = false;
  std::optional<std::string> hardlinkTarget;  // the member is a link whose data lies elsewhere
  std::string member;                         // the stored path of the copy restored
};

// What a scan learnt about the archive besides the copy it found.
struct ScanFacts {
  bool positionable = false;  // uncompressed tar or cpio: a header can be read where it lies
  ArchiveKinds kinds = ArchiveKinds::any;
  unsigned damageSkipped = 0;
  std::optional<std::string> damageAfter;  // what ended the scan after the copy it found
  bool noArchive = false;                  // the archive held no entry at all
  std::vector<std::string> unservable;     // members of the name that are no regular file
};

// The cpio "crc" formats' check: the plain sum of the data bytes.
std::uint32_t byteSum(std::uint32_t sum, const char* data, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) sum += static_cast<unsigned char>(data[i]);
  return sum;
}

// Writes `size` zero bytes: a hole a sparse member leaves in its data.
void writeZeros(RestoredFile& out, std::uint64_t size) {
  static const char zeros[kZeroChunk] = {};
  while (size > 0) {
    const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(size, kZeroChunk));
    out.write(zeros, step);
    size -= step;
  }
}

// Copies the current entry's data and lets DEST appear only when all of it has arrived, checked
// against the archive's own checksum where it carries one (libarchive checks zip, 7-Zip and RAR
// members itself and reports a mismatch as a read error). The data is written from where
// libarchive holds it, as it was read from the tape, with no copy of its own between.
void copyEntry(ArchiveReader& reader, const ArchiveEntry& entry, Destination& to) {
  RestoredFile& out = to.file;
  const bool checkSum = to.verify && entry.cpioChecksum.has_value();
  std::uint32_t sum = 0;
  to.progress.extracting(0, entry.size);
  for (;;) {
    const ArchiveReader::DataBlock block = reader.nextDataBlock();
    if (block.offset > out.bytesWritten()) {
      writeZeros(out, block.offset - out.bytesWritten());
    } else if (block.offset < out.bytesWritten() && !block.end) {
      fail(ExitCode::archiveDamaged, "member " + entry.path + " gives byte " +
                                         std::to_string(block.offset) + " again after " +
                                         std::to_string(out.bytesWritten()) + " bytes");
    }
    if (block.end) break;
    if (checkSum) sum = byteSum(sum, block.data, block.size);
    out.write(block.data, block.size);
    to.progress.extracting(out.bytesWritten(), entry.size);
  }
  if (entry.size && out.bytesWritten() != *entry.size) {
    fail(ExitCode::archiveDamaged, "member " + entry.path + " ended after " +
                                       std::to_string(out.bytesWritten()) + " of " +
                                       std::to_string(*entry.size) + " bytes");
  }
  if (checkSum && sum != *entry.cpioChecksum) {
    fail(ExitCode::verifyFailed, "verify failed: member " + entry.path +
                                     " does not match the checksum its cpio header carries; "
                                     "the member is damaged");
  }
  out.setModificationTime(entry.mtime, entry.mtimeNanoseconds);
  out.commit(entry.size.value_or(out.bytesWritten()));
}

bool isDataLessLink(const ArchiveEntry& entry) {
  return entry.hardlinkTarget && entry.size.value_or(0) == 0;
}

// cpio keeps the data of a file with several names with the last of them; the earlier names
// come without data, and libarchive links the later ones back to the first.
bool dataComesLater(const ArchiveEntry& entry, int formatFamily) {
  return formatFamily == ARCHIVE_FORMAT_CPIO && entry.nlink > 1 && !entry.hardlinkTarget &&
         entry.size.value_or(0) == 0;
}

Attempt extract(ArchiveReader& reader, const ArchiveEntry& entry, Destination& to) {
  if (isDataLessLink(entry)) return {false, entry.hardlinkTarget, entry.path};
  copyEntry(reader, entry, to);
  return {true, std::nullopt, entry.path};
}

ArchiveKinds kindsOf(int formatFamily) {
  return formatFamily == ARCHIVE_FORMAT_CPIO ? ArchiveKinds::cpio : ArchiveKinds::tar;
}

// What a read at a known place must find there for it to be the copy expected.
struct Expected {
  std::uint64_t headerOffset = 0;
  std::string path;
  std::uint64_t size = 0;
  std::optional<std::int64_t> mtime;
  std::optional<unsigned> tapeFile;  // counted from 1; unset: the run's archive
};

// Reads one entry at its header. Nothing when the entry found there is not the one expected,
// so that the caller reads another way.
std::optional<Attempt> extractAt(OpenTape& tape, ArchiveKinds kinds, const Expected& expected,
                                 Destination& to) {
  std::optional<ArchiveEntry> entry;
  std::optional<ArchiveReader> reader;
  try {
    const std::size_t skip = expected.tapeFile
                                 ? tape.toRecordHolding(expected.headerOffset, *expected.tapeFile)
                                 : tape.toRecordHolding(expected.headerOffset);
    tape.expectReading(skip + expected.size + kHeaderAllowance);
    reader.emplace(tape, kinds, skip, false);
    entry = reader->nextEntry();
  } catch (const TapeError&) {
    return std::nullopt;
  }
  if (!entry || !entry->isRegularFile || entry->path != expected.path ||
      entry->size.value_or(0) != expected.size ||
      (expected.mtime && entry->mtime != *expected.mtime) ||
      dataComesLater(*entry, reader->formatFamily())) {
    return std::nullopt;
  }
  return extract(*reader, *entry, to);
}

// Reads the archive from its start to its end (or to entry `beforeOrdinal`) and returns the copy
// that `choice` takes: in the first of the file areas that holds one, the last regular copy (the
// one tar leaves after extracting them all). Damage after that copy does not lose it: the copy is
// restored and the damage reported.
std::optional<ArchiveEntry> findLastCopy(OpenTape& tape, const MemberChoice& choice,
                                         std::optional<std::uint64_t> beforeOrdinal,
                                         bool reportDamage, ScanFacts& facts) {
  tape.toStart();
  ArchiveReader reader(tape, ArchiveKinds::any, 0, reportDamage);
  std::optional<ArchiveEntry> last;
  bool anyEntry = false;
  std::optional<std::size_t> lastStanding;
  try {
    while (const auto entry = reader.nextEntry()) {
      anyEntry = true;
      if (beforeOrdinal && entry->ordinal >= *beforeOrdinal) break;
      if (!entry->isRegularFile) {
        if (entry->kind != EntryKind::directory && choice.standing(entry->path)) {
          facts.unservable.push_back(displayMemberName(entry->path) + " is a " +
                                     entryKindName(entry->kind) + ", which is never served");
        }
        continue;
      }
      const auto standing = choice.standing(entry->path);
      if (standing && MemberChoice::replaces(*standing, lastStanding)) {
        last = entry;
        lastStanding = standing;
      } else if (last && entry->hardlinkTarget == last->path && entry->size.value_or(0) > 0 &&
                 dataComesLater(*last, reader.formatFamily())) {
        last = entry;  // the later name that carries the data
      }
    }
  } catch (const TapeError& error) {
    if (!last) throw;
    facts.damageAfter = error.what();
  }
  const int family = reader.formatFamily();
  facts.noArchive = !anyEntry && family == ARCHIVE_FORMAT_EMPTY;
  facts.positionable =
      !reader.isCompressed() && (family == ARCHIVE_FORMAT_TAR || family == ARCHIVE_FORMAT_CPIO);
  facts.kinds = kindsOf(family);
  facts.damageSkipped += reader.damageSkipped();
  return last;
}

// Extracts a copy a scan found: straight at its header where the archive allows, else by
// reading up to it again.
Attempt extractFound(OpenTape& tape, const ScanFacts& facts, const ArchiveEntry& found,
                     Destination& to) {
  if (facts.positionable) {
    const Expected expected{found.headerOffset, found.path, found.size.value_or(0), found.mtime,
                            std::nullopt};
    if (auto attempt = extractAt(tape, facts.kinds, expected, to)) return *attempt;
  }
  tape.toStart();
  ArchiveReader reader(tape, ArchiveKinds::any, 0, false);
  while (const auto entry = reader.nextEntry()) {
    if (entry->ordinal == found.ordinal && entry->path == found.path) {
      return extract(reader, *entry, to);
    }
  }
  fail(ExitCode::archiveUnreadable, tape.path() + " changed while it was being read");
}

// A data-less hard link names the member that carries the data; that one is read instead.
[[noreturn]] void linkTargetMissing(const std::string& name, const std::string& target) {
  fail(ExitCode::archiveDamaged,
       name + " is a hard link to " + target + ", which the archive does not hold");
}

Attempt restoreByScan(OpenTape& tape, const MemberChoice& choice, const std::string& name,
                      Destination& to) {
  ScanFacts facts;
  const auto last = findLastCopy(tape, choice, std::nullopt, true, facts);
  if (!last) {
    if (facts.noArchive) requireArchive(tape);
    for (const std::string& why : facts.unservable) tellSysop(why);
    if (facts.damageSkipped > 0) {
      fail(ExitCode::archiveDamaged, name + " is not among the readable members of the tape " +
                                         tape.path() + "; damaged parts were skipped");
    }
    return {};
  }
  if (!isDataLessLink(*last)) {
    const Attempt attempt = extractFound(tape, facts, *last, to);
    if (facts.damageAfter) {
      tellSysop(*facts.damageAfter + "; " + name +
                " was restored from the last copy before the damage");
    }
    return attempt;
  }
  // The link holds the data of the target's copy that came before it.
  const std::string target = *last->hardlinkTarget;
  const auto carrier =
      findLastCopy(tape, MemberChoice::exactPath(target), last->ordinal, false, facts);
  if (!carrier) linkTargetMissing(name, target);
  Attempt attempt = extractFound(tape, facts, *carrier, to);
  if (!attempt.restored) linkTargetMissing(name, target);
  attempt.member = last->path;
  return attempt;
}

std::string renewHint(const std::string& what) {
  return what + kReadingWhole + " (run tape index to renew the catalogue)";
}

// Goes straight to the catalogued copy. False when the catalogue cannot be trusted for this
// name, after saying why; the caller then scans. A catalogue that matches the archive and lacks
// the name is no reason to index again.
bool restoreByCatalogue(OpenTape& tape, const Catalogue& catalogue, const MemberChoice& choice,
                        const std::string& name, Destination& to, Attempt& attempt) {
  const CatalogueMember* member = findMember(catalogue, choice);
  if (member == nullptr) {
    tellSysop(name + " is not in the catalogue of " + tape.path() + kReadingWhole);
    return false;
  }
  const ArchiveKinds kinds =
      catalogue.format == CatalogueFormat::cpio ? ArchiveKinds::cpio : ArchiveKinds::tar;
  const auto expected = [](const CatalogueMember& m) {
    const auto tapeFile = std::min<std::uint64_t>(m.tapeFile + 1, UINT_MAX);
    return Expected{m.headerOffset, m.path, m.size, m.mtime, static_cast<unsigned>(tapeFile)};
  };
  std::optional<Attempt> found = extractAt(tape, kinds, expected(*member), to);
  std::optional<std::string> target;
  if (found && found->hardlinkTarget) target = found->hardlinkTarget;
  if (target) {
    // A hard link names a member of its own archive; offsets compare only within one.
    const Catalogue sameArchive = membersOfTapeFile(catalogue, member->tapeFile);
    const CatalogueMember* carrier =
        findMember(sameArchive, MemberChoice::exactPath(*target), member->headerOffset);
    std::optional<Attempt> linked;
    if (carrier != nullptr) linked = extractAt(tape, kinds, expected(*carrier), to);
    found = linked && linked->restored ? linked : std::nullopt;
  }
  if (!found) {
    to.progress.endLine();
    tellSysop(renewHint(name + " was not at its catalogued place in " + tape.path()));
    return false;
  }
  attempt = *found;
  attempt.member = member->path;
  return true;
}

// The catalogue when it describes this very archive and allows going straight to a member.
// Every reason not to use one that is there is said.
std::optional<Catalogue> usableCatalogue(OpenTape& tape, const TapeSettings& settings) {
  CatalogueJudgement judged = judgeCatalogue(tape, settings);
  const std::string& path = judged.path;
  switch (judged.verdict) {
    case CatalogueVerdict::usable:
      return std::move(judged.catalogue);
    case CatalogueVerdict::missing:
      break;
    case CatalogueVerdict::refused:
      tellSysop("the catalogue " + path + " " + judged.refusal + kReadingWhole);
      break;
    case CatalogueVerdict::damaged:
      tellSysop(renewHint("the catalogue " + path + " is damaged or of another version"));
      break;
    case CatalogueVerdict::notSeekable:
      tellSysop("the archive " + tape.path() +
                " is compressed or of a format that cannot be read from the middle" +
                kReadingWhole);
      break;
    case CatalogueVerdict::otherBlocking:
      tellSysop(renewHint("the catalogue " + path + " counts records of " +
                          std::to_string(judged.catalogue->recordSize) +
                          " bytes, the tape is read in " + std::to_string(settings.recordSize)));
      break;
    case CatalogueVerdict::stale:
      tellSysop(renewHint("the catalogue " + path + " no longer matches " + tape.path()));
      break;
  }
  return std::nullopt;
}

std::optional<std::string>& restoreTimesLine() {
  static std::optional<std::string> line;
  return line;
}

std::string seconds(std::chrono::steady_clock::duration time) {
  const auto tenths = std::chrono::duration_cast<std::chrono::milliseconds>(time).count() / 100;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " s";
}

// Notes how long the restore waited and took, for tellRestoreTimes, however the restore ends.
class RestoreTimes {
 public:
  RestoreTimes(const std::string& name, std::chrono::steady_clock::duration waited)
      : name_(name), waited_(waited), start_(std::chrono::steady_clock::now()) {
    for (char& c : name_) {
      if (c == '\\') c = '/';
    }
    name_ = displayMemberName(name_);
  }
  ~RestoreTimes() {
    try {
      restoreTimesLine() = name_ + ": waited " + seconds(waited_) + " for the tape, " +
                           seconds(std::chrono::steady_clock::now() - start_) + " restoring";
    } catch (const std::exception&) {
      // A line that cannot be made is a line lost, not a restore.
    }
  }
  RestoreTimes(const RestoreTimes&) = delete;
  RestoreTimes& operator=(const RestoreTimes&) = delete;

 private:
  std::string name_;
  std::chrono::steady_clock::duration waited_;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace

std::string notOnTape(const std::string& name, const std::string& tapeName,
                      const FileAreas& areas) {
  std::string why = name + " is not on the tape " + tapeName;
  if (areas && normaliseMemberName(name).find('/') == std::string::npos) {
    why += " in the directories TAPE_AREAS names";
  }
  return why;
}

bool isTree(const TapeSettings& settings) {
  return !settings.openMedium && DirectoryTree::isDirectory(settings.archivePath);
}

void tellRestoredMember(const std::string& name, const std::string& member) {
  // The sysop sees which directory a caller's copy came from wherever the name did not say it.
  if (!directoryOf(member).empty() && normaliseMemberName(name).find('/') == std::string::npos) {
    tellSysop(displayMemberName(name) + " was restored from the member " +
              displayMemberName(member));
  }
}

std::string restoreMember(const TapeSettings& settings, const TapeCommand& command) {
  if (isTree(settings)) return restoreFromTree(settings, command);
  const std::string destination = destinationPath(command.destination);
  const std::string& name = command.memberName;
  if (normaliseMemberName(name).empty()) fail(ExitCode::usage, "empty member name");
  TapeLock lock(settings);
  const RestoreTimes times(name, lock.waited());
  OpenTape tape(settings);
  RestoredFile out(destination, command.verify);
  auto catalogue = usableCatalogue(tape, settings);
  // TAPE_FILE: only the copies in its archive. Without it, a catalogue of every archive on the
  // tape gives the last copy on the tape. A copy in another archive is named, not taken.
  const MemberChoice choice(name, settings.areas);
  std::optional<std::uint64_t> elsewhere;  // the tape file (from 1) of a copy outside TAPE_FILE
  if (catalogue && settings.tapeFile) {
    // The tape file of the copy the whole catalogue gives, taken before that catalogue goes.
    std::optional<std::uint64_t> anywhere;
    if (const CatalogueMember* member = findMember(*catalogue, choice)) {
      anywhere = member->tapeFile + 1;
    }
    catalogue = membersOfTapeFile(*catalogue, *settings.tapeFile - 1);
    if (anywhere && findMember(*catalogue, choice) == nullptr) {
      elsewhere = anywhere;
      tellSysop(name + " is in tape file " + std::to_string(*elsewhere) + " of " + tape.path() +
                ", not in tape file " + std::to_string(*settings.tapeFile) +
                " that TAPE_FILE names" + kReadingWhole);
      catalogue.reset();
    }
  }

  // Declared after the tape, so that it is gone (its line ended) before the tape is closed.
  Progress progress = progressOnStandardError(name);
  progress.endLineBeforeMessages();
  struct StopEnding {
    Progress& progress;
    ~StopEnding() { progress.stopEndingLine(); }
  } stopEnding{progress};
  tape.observePosition([&progress, size = tape.knownSize()](std::uint64_t position) {
    progress.scanning(position, size);
  });
  Destination to{out, command.verify, progress};
  Attempt attempt;
  // The door is told of the member's bytes on the way straight to it, else of the archive's.
  const auto report = [](std::uint64_t done, std::optional<std::uint64_t> total) {
    progressReport().reading(done, total);
  };
  progress.reportPhase(ProgressPhase::extracting, report);
  const bool straight =
      catalogue && restoreByCatalogue(tape, *catalogue, choice, name, to, attempt);
  if (!straight) {
    progress.reportPhase(ProgressPhase::scanning, report);
    attempt = restoreByScan(tape, choice, name, to);
  }
  if (!attempt.restored && elsewhere) {
    fail(ExitCode::notFound, name + " is not in tape file " + std::to_string(*settings.tapeFile) +
                                 " of the tape " + tape.path() + "; it is in tape file " +
                                 std::to_string(*elsewhere) +
                                 " (TAPE_FILE=" + std::to_string(*elsewhere) + " restores it)");
  }
  if (!attempt.restored) fail(ExitCode::notFound, notOnTape(name, tape.path(), settings.areas));
  progress.finish();
  tape.observePosition({});
  tellRestoredMember(name, attempt.member);
  return "restored " + name + " (" + std::to_string(out.bytesWritten()) + " bytes) to " +
         destination + (straight ? " through the catalogue" : "") +
         (command.verify ? ", verified" : "");
}

void tellRestoreTimes() {
  if (restoreTimesLine()) tellSysop(*restoreTimesLine());
}

}  // namespace quorvine::tape
