// The node check's tape: $TAPE opened as the tape adapter opens it, and its catalogue.

#include <fstream>
#include <sstream>

#include "NodeChecks.h"
#include "tools/tape/Catalogue.h"
#include "tools/tape/MemberName.h"
#include "tools/tape/OpenTape.h"
#include "tools/tape/TapeCommand.h"
#include "tools/tape/TapeError.h"
#include "transfer/Restore.h"

namespace quorvine::ctl {

namespace {

std::optional<std::string> readWhole(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// The members a caller can name at the prompt, as the published list shows them.
std::vector<std::string> requestableNames(const tape::Catalogue& catalogue) {
  std::vector<std::string> names;
  for (const auto& member : catalogue.members) {
    std::string shown = tape::displayMemberName(member.path);
    if (tape::isRestorableName(shown) && isSafeFileName(shown)) names.push_back(shown);
  }
  return names;
}

std::vector<std::string> checkCatalogue(CheckReport& report, tape::OpenTape& archive,
                                        const tape::TapeSettings& settings) {
  const std::string subject = "tape catalogue";
  const std::string path =
      tape::cataloguePathFor(archive.path(), archive.isDevice(), settings.cataloguePath);
  const std::string rebuild = "run \"quorvine-tape index\" with the door's TAPE";
  auto text = readWhole(path);
  if (!text) {
    report.fail(subject, path + " does not exist: every restore reads the whole archive", rebuild);
    return {};
  }
  auto catalogue = tape::parseCatalogue(*text);
  if (!catalogue) {
    report.fail(subject, path + " is not a catalogue that tape reads", rebuild);
    return {};
  }
  if (catalogue->compressed || catalogue->format == tape::CatalogueFormat::other) {
    report.warn(subject, path +
                             " describes a compressed or zip-like archive: restores read it "
                             "whole all the same");
    return requestableNames(*catalogue);
  }
  // A file's catalogue holds byte offsets whatever the blocking; a tape's counts records.
  if (archive.isDevice() && catalogue->recordSize != settings.recordSize) {
    report.fail(subject,
                path + " was made with records of " + std::to_string(catalogue->recordSize) +
                    " bytes, TAPE_BLOCKING gives " + std::to_string(settings.recordSize),
                rebuild + " and TAPE_BLOCKING");
    return requestableNames(*catalogue);
  }
  if (!(catalogue->identity == archive.identity())) {
    report.fail(subject,
                path + " no longer matches " + archive.path() +
                    ": the archive was written again since; restores read it whole",
                rebuild);
    return requestableNames(*catalogue);
  }
  report.pass(subject, path + " describes " + archive.path() + " as it is (" +
                           std::to_string(catalogue->members.size()) + " members)");
  return requestableNames(*catalogue);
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
