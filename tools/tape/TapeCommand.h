#pragma once
// The adapter's command line and the environment it reads.
//
//   tape [-b N] restore \NAME DEST [/v=1]
//   tape [-b N] list
//   tape [-b N] index
//
// $TAPE names the archive (a tape device or an archive file, default /dev/nst0); $TAPE_BLOCKING
// the blocking factor in 512-byte blocks (default 20, overridden by -b); $TAPE_INDEX the
// catalogue file that `index` writes and `restore` uses (default: see cataloguePathFor).

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorvine::tape {

enum class TapeAction { restore, list, index };

struct TapeCommand {
  TapeAction action = TapeAction::list;
  std::string memberName;   // restore only: the path on the tape, as given
  std::string destination;  // restore only
  bool verify = false;      // /v=1
  std::optional<unsigned> blockingFactor;
};

struct TapeSettings {
  std::string archivePath;
  std::size_t recordSize = 0;  // bytes read per record: blocking factor x 512
  std::optional<std::string> cataloguePath;
};

using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;

// Raises TapeError(usage) for anything it does not understand.
TapeCommand parseTapeCommand(const std::vector<std::string>& arguments);
TapeSettings tapeSettings(const TapeCommand& command, const EnvironmentLookup& environment);
// "\" in a destination is a separator, as in every path the door writes.
std::string destinationPath(const std::string& given);
const char* tapeUsage();

}  // namespace quorvine::tape
