/*
 * Turns the tape name in the settings into an opened medium, with the local name and remote flag
 * that OpenTape keeps beside it. A medium supplied by the settings comes first, then a web URL,
 * then a remote name, and a local path is what remains.
 */
#include "tools/tape/OpenMedium.h"

#include "tools/tape/LocalTapeMedium.h"
#include "tools/tape/RemoteTapeMedium.h"
#include "tools/tape/RemoteTapeName.h"
#include "tools/tape/WebTapeMedium.h"

namespace quorvine::tape {

NamedMedium openNamedMedium(const TapeSettings& settings) {
  if (settings.openMedium) return {settings.openMedium(), settings.archivePath, false};
  // Tried before the `host:path` form, because a URL contains a colon as well.
  if (auto web = parseWebTapeName(settings.archivePath); web && !settings.forceLocal) {
    const WebTapeAccess access{*web, settings.archivePath, settings.web};
    return {openWebTape(access), webTapeFileName(*web), true};
  }
  const auto remote = parseRemoteTapeName(settings.archivePath, settings.forceLocal);
  if (!remote) return {openLocalTape(settings.archivePath), settings.archivePath, false};
  RemoteTapeAccess access{*remote, settings.archivePath, settings.remoteShell,
                          settings.remoteTapeServer};
  return {openRemoteTape(access), remoteTapeFileName(*remote), true};
}

}  // namespace quorvine::tape
