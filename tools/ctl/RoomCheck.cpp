// The node check's room for a restore: downloadDir's file system must take the largest file a
// caller can ask for, as the tape's catalogue lists it. Without a catalogue the sizes are not
// known short of reading the whole archive, and the check says nothing.

#include <sys/statvfs.h>

#include "NodeChecks.h"
#include "include/CallerFileName.h"
#include "tools/tape/Catalogue.h"
#include "tools/tape/CatalogueJudgement.h"
#include "tools/tape/MemberName.h"
#include "tools/tape/OpenTape.h"
#include "tools/tape/TapeCommand.h"
#include "tools/tape/TapeError.h"

namespace quorvine::ctl {

namespace {

// The largest member a caller can name at the prompt, or nothing without a catalogue.
std::optional<tape::CatalogueMember> largestRequestable(const EnvironmentLookup& environment) {
  try {
    tape::TapeCommand list;
    const tape::TapeSettings settings = tape::tapeSettings(list, environment);
    tape::OpenTape archive(settings);
    const tape::CatalogueJudgement judged = tape::judgeCatalogue(archive, settings);
    if (!judged.catalogue) return std::nullopt;
    std::optional<tape::CatalogueMember> largest;
    for (const auto& member : judged.catalogue->members) {
      const std::string shown = tape::displayMemberName(member.path);
      if (!isRestorableName(shown)) continue;
      if (!largest || member.size > largest->size) largest = member;
    }
    return largest;
  } catch (const tape::TapeError&) {
    return std::nullopt;  // the tape's own line says why
  }
}

std::string bytesText(unsigned long long bytes) {
  return std::to_string(bytes) + " bytes";
}

}  // namespace

void checkDownloadRoom(CheckReport& report, const std::string& downloadDir,
                       const EnvironmentLookup& environment) {
  const std::string subject = "downloadDir room";
  const auto dir = resolvedPrefix(downloadDir);
  if (!dir) return;  // the directory's own line names the problem
  const auto largest = largestRequestable(environment);
  if (!largest) return;
  struct statvfs space {};
  if (::statvfs(dir->c_str(), &space) != 0) return;
  const unsigned long long available =
      static_cast<unsigned long long>(space.f_bavail) * space.f_frsize;
  const std::string name = tape::displayMemberName(largest->path);
  if (largest->size > available) {
    report.fail(subject,
                *dir + " has " + bytesText(available) + " free; the tape's largest file " + name +
                    " is " + bytesText(largest->size) +
                    ": its restore would fail with the disk full",
                "free space there, or set downloadDir to a file system with room");
    return;
  }
  report.pass(subject, *dir + " has " + bytesText(available) + " free, room for the largest file " +
                           name + " (" + bytesText(largest->size) + ")");
}

}  // namespace quorvine::ctl
