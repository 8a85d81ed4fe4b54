// The node check's tape: $TAPE opened as the tape adapter opens it, and its catalogue.

#include <set>

#include "NodeChecks.h"
#include "include/CallerFileName.h"
#include "include/Text.h"
#include "tools/tape/ArchiveReader.h"
#include "tools/tape/Catalogue.h"
#include "tools/tape/CatalogueJudgement.h"
#include "tools/tape/DirectoryTree.h"
#include "tools/tape/MemberName.h"
#include "tools/tape/MemberTally.h"
#include "tools/tape/OpenTape.h"
#include "tools/tape/TapeCommand.h"
#include "tools/tape/TapeError.h"
#include "tools/tape/TapeQueue.h"

namespace quorvine::ctl {

namespace {

// A tape where callers find nothing: every restore ends in "not available".
const char* kNothingToAsk =
    "name the files with six characters or more, only letters, digits and . _ - + @ "
    "(see tape list --all), or correct TAPE_AREAS";

// The names a caller can give at the prompt, each once, as the published list shows them; a
// tape of which no member can be asked for fails, one of which many cannot is warned of.
std::vector<std::string> requestableNames(CheckReport& report, const std::string& tapeName,
                                          const std::vector<std::string>& paths,
                                          const tape::FileAreas& areas) {
  const std::string subject = "tape names";
  std::vector<std::string> names;
  std::set<std::string> seen;
  tape::MemberTally tally;
  for (const auto& path : paths) {
    // Counted before the filters below, so the tally covers the whole tape while names holds only
    // what a caller can get.
    tally.count(path, false, true, areas);
    const auto shown = tape::askableName(path);
    // A name must pass all three tests: it has an askable form, its path lies in one of the areas,
    // and the file name rules accept it.
    if (!shown || !tape::areaOf(path, areas) || !isSafeFileName(*shown)) continue;
    // Names that differ only in letter case count as one, and the first spelling met is kept:
    // after Readme.txt, README.TXT is dropped.
    if (seen.insert(toLowerAscii(*shown)).second) names.push_back(*shown);
  }
  // With nothing counted there is no share to judge, so no line is added.
  if (tally.members == 0) return names;
  if (tally.askable == 0) {
    report.fail(
        subject,
        "no file of " + tapeName + " can be asked for by a caller (" + tally.summary() + ")",
        kNothingToAsk);
  } else if ((tally.members - tally.askable) * 10 > tally.members) {
    // Reached when more than a tenth of the members cannot be asked for. Of 50 members, 5 such
    // files give 50, which is not above 50, and pass; 6 give 60 and are warned of.
    report.warn(subject, tapeName + ": " + tally.summary());
  } else {
    report.pass(subject, tapeName + ": " + tally.summary());
  }
  return names;
}

std::vector<std::string> pathsOf(const tape::Catalogue& catalogue) {
  std::vector<std::string> paths;
  for (const auto& member : catalogue.members) paths.push_back(member.path);
  return paths;
}

// What the first header says: an archive tape reads, and one that holds something.
bool checkArchiveStart(CheckReport& report, tape::OpenTape& archive, const std::string& named) {
  const std::string subject = "TAPE";
  const std::string fill =
      "fill it as the guide shows (tar -cf TAPE /srv/bbs/files), then run tape index";
  try {
    // checkTape has already read the head for the identity, so the archive must go back to its
    // start before a reader looks for the first header.
    archive.toStart();
    tape::ArchiveReader reader(archive, tape::ArchiveKinds::any);
    // One entry is enough to show that the archive holds something; the rest is not read here.
    if (!reader.nextEntry()) {
      report.fail(subject, named + " is an empty archive: no caller finds anything", fill);
      return false;
    }
  } catch (const tape::TapeError& refused) {
    // Caught here and not left to checkTape, so that the advice can mention filling the tape. A
    // false result means the failure line is already in the report and the caller must not add
    // another.
    report.fail(subject, named + " is not an archive that tape reads: " + refused.what(),
                "point TAPE at the archive file or tape device; " + fill);
    return false;
  }
  return true;
}

std::vector<std::string> checkTree(CheckReport& report, const tape::TapeSettings& settings,
                                   const std::string& named) {
  try {
    const tape::DirectoryTree tree(settings.archivePath);
    std::vector<std::string> paths;
    for (const auto& member : tree.members()) {
      // Directories, links and other kinds of entry are left out of both the count and the names.
      if (member.found.kind == tape::EntryKind::regular) paths.push_back(member.found.path);
    }
    report.pass("TAPE", named + " is a directory tree of " + std::to_string(paths.size()) +
                            " regular files");
    return requestableNames(report, settings.archivePath, paths, settings.areas);
  } catch (const tape::TapeError& refused) {
    report.fail("TAPE", named + ": " + refused.what(),
                "set TAPE to the tree's root, readable by " + accountName());
  }
  return {};
}

// Judged as a restore judges it, so the check says what the next restore will do.
std::vector<std::string> checkCatalogue(CheckReport& report, tape::OpenTape& archive,
                                        const tape::TapeSettings& settings) {
  using tape::CatalogueVerdict;
  const std::string subject = "tape catalogue";
  const std::string rebuild = "run \"quorvine-tape index\" with the door's TAPE";
  const tape::CatalogueJudgement judged = tape::judgeCatalogue(archive, settings);
  const std::string& path = judged.path;
  // The first three verdicts return at once because there is no catalogue to take names from. The
  // others break and go on to the names, even after a failure, so that names and command lines are
  // still checked. A new verdict that comes without a catalogue has to return in its own case.
  switch (judged.verdict) {
    case CatalogueVerdict::missing:
      report.fail(subject, path + " does not exist: every restore reads the whole archive",
                  rebuild);
      return {};
    case CatalogueVerdict::refused:
      report.fail(subject, path + " " + judged.refusal + ": every restore reads the whole archive",
                  rebuild);
      return {};
    case CatalogueVerdict::damaged:
      report.fail(subject, path + " is not a catalogue that tape reads", rebuild);
      return {};
    case CatalogueVerdict::notSeekable:
      // Only a warning, since making the catalogue again would not change how such an archive is
      // read.
      report.warn(subject, path +
                               " describes a compressed or zip-like archive: restores read it "
                               "whole all the same");
      break;
    case CatalogueVerdict::otherBlocking:
      report.fail(subject,
                  path + " was made with records of " +
                      std::to_string(judged.catalogue->recordSize) +
                      " bytes, TAPE_BLOCKING gives " + std::to_string(settings.recordSize),
                  rebuild + " and TAPE_BLOCKING");
      break;
    case CatalogueVerdict::stale:
      report.fail(subject,
                  path + " no longer matches " + archive.path() +
                      ": the archive was written again since; restores read it whole",
                  rebuild);
      break;
    case CatalogueVerdict::usable:
      report.pass(subject, path + " describes " + archive.path() + " as it is (" +
                               std::to_string(judged.catalogue->members.size()) + " members)");
      break;
  }
  // The dereference relies on every verdict that breaks out of the switch having brought a
  // catalogue. After a stale verdict these are the names of the archive as it was when indexed.
  return requestableNames(report, archive.path(), pathsOf(*judged.catalogue), settings.areas);
}

// The tape's queue as every run of tape takes its turn in it: a ticket taken and given back.
void checkTapeQueue(CheckReport& report, const tape::TapeSettings& settings) {
  const std::string subject = "tape queue";
  const std::string directory = tape::tapeQueueDirectory();
  std::optional<std::string> key;
  try {
    // Kept in a try of its own because a refusal here concerns the archive's name and stays
    // silent, while one from the queue further down gets a failure line.
    key = tape::tapeQueueKey(settings.archivePath, settings.forceLocal);
  } catch (const tape::TapeError&) {
    return;  // the name itself is refused, which the TAPE line says
  }
  // Without a key there is no queue to try for this archive, so nothing is reported.
  if (!key) return;
  try {
    // The ticket lasts only as long as this object, which goes at the end of the try block, so the
    // check does not hold its place while checkTape reads the archive afterwards.
    tape::TapeQueue queue(directory, *key);
    const unsigned ahead = queue.ahead();
    report.pass(subject, "a ticket for " + settings.archivePath + " can be taken in " + directory +
                             (ahead == 0 ? "; the tape is free"
                                         : "; " + std::to_string(ahead) + " runs use it now"));
  } catch (const tape::TapeError& refused) {
    report.fail(subject, refused.what(),
                "let every account that runs tape write in " + directory +
                    " (rm -r it as root; the next run makes it again, open to all)");
  }
}

}  // namespace

std::vector<std::string> checkTape(CheckReport& report, const EnvironmentLookup& environment) {
  const std::string subject = "TAPE";
  tape::TapeSettings settings;
  try {
    tape::TapeCommand list;
    settings = tape::tapeSettings(list, environment);
  } catch (const tape::TapeError& refused) {
    report.fail(subject, refused.what(), "correct TAPE_BLOCKING in the door's environment");
    return {};
  }
  // Looked up again only for the wording: the path itself comes from settings, and an empty TAPE
  // is described as unset.
  const auto given = environment("TAPE");
  const std::string named = given && !given->empty()
                                ? "TAPE " + settings.archivePath
                                : "TAPE is not set, so the default " + settings.archivePath;
  // A directory tree takes a separate path with neither queue nor catalogue; its names come from
  // walking the tree.
  if (tape::DirectoryTree::isDirectory(settings.archivePath)) {
    return checkTree(report, settings, named);
  }
  checkTapeQueue(report, settings);
  try {
    tape::OpenTape archive(settings);
    archive.identity();  // reads the head, as a restore does first
    // The failure is already reported, so returning here keeps the pass line below for an archive
    // whose first entry could be read.
    if (!checkArchiveStart(report, archive, named)) return {};
    report.pass(subject, named + " opens and reads");
    return checkCatalogue(report, archive, settings);
  } catch (const tape::TapeError& refused) {
    // Takes refusals from opening the tape and reading its identity, and also any TapeError that
    // checkCatalogue lets through.
    report.fail(subject, named + ": " + refused.what(),
                "set TAPE in the door's environment to the tape device or archive file, "
                "readable by " +
                    accountName());
  }
  return {};
}

}  // namespace quorvine::ctl
