#pragma once
// The adapter's command line and the environment it reads.
//
//   tape [-b N] [-f N] [--force-local] restore \NAME DEST [/v=1]
//   tape [-b N] [-f N] [--force-local] list [--all]
//   tape [-b N] [-f N] [--force-local] index [--all]
//
// $TAPE names the archive (a tape device or an archive file, default /dev/nst0; on another
// machine as [user@]host:path); $TAPE_BLOCKING the blocking factor in 512-byte blocks (default
// 20, overridden by -b); $TAPE_INDEX the catalogue file that `index` writes and `restore` uses
// (default: see cataloguePathOf); $TAPE_FILE the tape file that holds the archive (default 1,
// overridden by -f); $RSH the remote shell (default ssh) and $TAPE_RMT the remote tape server
// it runs (default /etc/rmt); $TAPE_AREAS the archive directories a caller's names are looked
// for in (see MemberChoice); $TAPE_WAIT the seconds a run waits for its turn at the tape
// (default 900).

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/tape/MemberChoice.h"
#include "tools/tape/WebTapeSettings.h"

namespace quorvine::tape {

class TapeMedium;

enum class TapeAction { restore, list, index };

struct TapeCommand {
  TapeAction action = TapeAction::list;
  std::string memberName;   // restore only: the path on the tape, as given
  std::string destination;  // restore only
  bool verify = false;      // /v=1
  std::optional<unsigned> blockingFactor;
  std::optional<unsigned> tapeFile;  // -f N
  bool forceLocal = false;           // --force-local
  bool allArchives = false;          // index --all
  bool everyMember = false;          // list --all
};

struct TapeSettings {
  std::string archivePath;
  std::size_t recordSize = 0;  // bytes read per record: blocking factor x 512
  std::optional<std::string> cataloguePath;
  // The tape file to read, counted from 1; unset: the first, and a restore through a catalogue
  // of every archive (index --all) takes the member from whichever archive holds it.
  std::optional<unsigned> tapeFile;
  bool forceLocal = false;                    // a name with a colon is a local file all the same
  std::optional<std::string> remoteShell;     // $RSH; ssh when unset
  std::string remoteTapeServer = "/etc/rmt";  // $TAPE_RMT
  bool allArchives = false;                   // index: every archive on the tape
  bool everyMember = false;                   // list: every member, servable or not
  FileAreas areas;                            // $TAPE_AREAS
  WebTapeSettings web;                        // TAPE_CA, TAPE_NETRC, AWS_*
  unsigned waitSeconds = 900;                 // $TAPE_WAIT: the longest wait for the tape
  // Tests: the medium to read instead of the one the name means.
  std::function<std::unique_ptr<TapeMedium>()> openMedium;
};

// Raises TapeError(usage) for anything it does not understand.
TapeCommand parseTapeCommand(const std::vector<std::string>& arguments);
TapeSettings tapeSettings(const TapeCommand& command, const EnvironmentLookup& environment);
// "\" in a destination is a separator, as in every path the door writes.
std::string destinationPath(const std::string& given);
const char* tapeUsage();

}  // namespace quorvine::tape
