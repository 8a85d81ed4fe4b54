#include "tools/tape/TapeCommand.h"

#include <charconv>

#include "tools/tape/TapeError.h"

namespace quorvine::tape {

namespace {

constexpr unsigned kDefaultBlockingFactor = 20;
constexpr unsigned kMaxBlockingFactor = 2048;  // 1 MiB records, more than any drive writes

std::string lowered(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

[[noreturn]] void usageError(const std::string& why) {
  fail(ExitCode::usage, why + " (tape --help for usage)");
}

unsigned parseBlockingFactor(const std::string& text, const char* source) {
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value == 0 ||
      value > kMaxBlockingFactor) {
    usageError(std::string("bad blocking factor \"") + text + "\" in " + source +
               " (1 to 2048 blocks of 512 bytes)");
  }
  return value;
}

}  // namespace

TapeCommand parseTapeCommand(const std::vector<std::string>& arguments) {
  TapeCommand command;
  std::vector<std::string> words;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "-b") {
      if (i + 1 >= arguments.size()) usageError("-b needs a blocking factor");
      command.blockingFactor = parseBlockingFactor(arguments[++i], "-b");
    } else if (lowered(argument) == "/v=1") {
      command.verify = true;
    } else if (lowered(argument) == "/v=0") {
      command.verify = false;
    } else {
      words.push_back(argument);
    }
  }
  if (words.empty()) usageError("no command given");
  const std::string action = lowered(words[0]);
  if (action == "restore") {
    if (words.size() != 3) usageError("restore needs a member name and a destination");
    command.action = TapeAction::restore;
    command.memberName = words[1];
    command.destination = words[2];
    if (command.destination.empty()) usageError("empty destination");
    return command;
  }
  if (command.verify) usageError("/v=1 applies to restore only");
  if (words.size() != 1) usageError("unexpected argument \"" + words[1] + "\"");
  if (action == "list") {
    command.action = TapeAction::list;
  } else if (action == "index") {
    command.action = TapeAction::index;
  } else {
    usageError("unknown command \"" + words[0] + "\"");
  }
  return command;
}

TapeSettings tapeSettings(const TapeCommand& command, const EnvironmentLookup& environment) {
  TapeSettings settings;
  const auto tape = environment("TAPE");
  settings.archivePath = tape && !tape->empty() ? *tape : "/dev/nst0";
  unsigned factor = kDefaultBlockingFactor;
  if (command.blockingFactor) {
    factor = *command.blockingFactor;
  } else if (const auto blocking = environment("TAPE_BLOCKING"); blocking && !blocking->empty()) {
    factor = parseBlockingFactor(*blocking, "$TAPE_BLOCKING");
  }
  settings.recordSize = std::size_t{factor} * 512;
  if (const auto index = environment("TAPE_INDEX"); index && !index->empty()) {
    settings.cataloguePath = *index;
  }
  return settings;
}

std::string destinationPath(const std::string& given) {
  std::string path = given;
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

const char* tapeUsage() {
  return R"(usage: tape [-b N] restore \NAME DEST [/v=1]
       tape [-b N] list
       tape [-b N] index

restore  copies the archive member NAME to DEST. NAME is matched without regard to
         letter case; "\" is read as "/" and a leading "\", "/" or "./" is ignored.
         DEST appears only once the whole member has been read and its size checked
         (written beside DEST, flushed to disk, then renamed over it); on any failure
         DEST is left as it was.
  /v=1   verify: read the written copy back before the rename and compare its size
         with the archive's and its CRC-32 with the one taken while extracting
         (tar and most cpio formats carry no checksum of the data themselves).
list     prints the catalogue of regular files (name, size in bytes, date), fit to
         publish as TAPELIST.LST.
index    scans the archive once and writes a catalogue of member positions so that
         later restores go straight to the member. restore falls back to a full scan
         when the catalogue is missing or no longer matches the archive, or the
         archive is compressed.

Environment:
  TAPE           the archive: a tape device or an archive file (default /dev/nst0);
                 tar, pax or cpio, compressed or not. A tape is rewound first and
                 its first file is the archive.
  TAPE_BLOCKING  blocking factor in 512-byte blocks (default 20); -b N overrides it.
                 A tape is read one record of this size at a time.
  TAPE_INDEX     the catalogue file (default ARCHIVE.idx beside an archive file,
                 /var/tmp/tape-DEVICE.idx for a tape device).

Restores of one tape are serialised by an exclusive lock (the archive file itself,
or /run/lock/tape-DEVICE.lock for a device); a second restore waits its turn.

Exit status: 0 done, 2 usage, 3 no such member, 4 tape unreadable, 5 archive
damaged or truncated, 6 destination not writable, 7 disk full, 8 verify failed.
)";
}

}  // namespace quorvine::tape
