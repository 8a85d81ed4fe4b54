// The node check's tape: $TAPE opened as the tape adapter opens it, and its catalogue.

#include "NodeChecks.h"
#include "tools/tape/Catalogue.h"
#include "tools/tape/CatalogueJudgement.h"
#include "tools/tape/MemberName.h"
#include "tools/tape/OpenTape.h"
#include "tools/tape/TapeCommand.h"
#include "tools/tape/TapeError.h"
#include "tools/tape/TapeQueue.h"
#include "transfer/Restore.h"

namespace quorvine::ctl {

namespace {

// The members a caller can name at the prompt, as the published list shows them.
std::vector<std::string> requestableNames(const tape::Catalogue& catalogue) {
  std::vector<std::string> names;
  for (const auto& member : catalogue.members) {
    std::string shown = tape::displayMemberName(member.path);
    if (tape::isRestorableName(shown) && isSafeFileName(shown)) names.push_back(shown);
  }
  return names;
}

// Judged as a restore judges it, so the check says what the next restore will do.
std::vector<std::string> checkCatalogue(CheckReport& report, tape::OpenTape& archive,
                                        const tape::TapeSettings& settings) {
  using tape::CatalogueVerdict;
  const std::string subject = "tape catalogue";
  const std::string rebuild = "run \"quorvine-tape index\" with the door's TAPE";
  const tape::CatalogueJudgement judged = tape::judgeCatalogue(archive, settings);
  const std::string& path = judged.path;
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
  return requestableNames(*judged.catalogue);
}

// The tape's queue as every run of tape takes its turn in it: a ticket taken and given back.
void checkTapeQueue(CheckReport& report, const tape::TapeSettings& settings) {
  const std::string subject = "tape queue";
  const std::string directory = tape::tapeQueueDirectory();
  std::optional<std::string> key;
  try {
    key = tape::tapeQueueKey(settings.archivePath, settings.forceLocal);
  } catch (const tape::TapeError&) {
    return;  // the name itself is refused, which the TAPE line says
  }
  if (!key) return;
  try {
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
  const auto given = environment("TAPE");
  const std::string named = given && !given->empty()
                                ? "TAPE " + settings.archivePath
                                : "TAPE is not set, so the default " + settings.archivePath;
  checkTapeQueue(report, settings);
  try {
    tape::OpenTape archive(settings);
    archive.identity();  // reads the head, as a restore does first
    report.pass(subject, named + " opens and reads");
    return checkCatalogue(report, archive, settings);
  } catch (const tape::TapeError& refused) {
    report.fail(subject, named + ": " + refused.what(),
                "set TAPE in the door's environment to the tape device or archive file, "
                "readable by " +
                    accountName());
  }
  return {};
}

}  // namespace quorvine::ctl
