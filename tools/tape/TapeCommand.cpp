/*
 * Turns tape's arguments and environment into checked settings. parseTapeCommand() comes first and
 * yields a TapeCommand; tapeSettings() then combines that with the environment, an option winning
 * over its variable and a variable over the default. Both share the same number parsers, so a
 * value is held to the same range wherever it was given. A bad value ends in usageError(), which
 * names the option or variable it came from.
 */
#include "tools/tape/TapeCommand.h"

#include <charconv>
#include <optional>

#include "include/Text.h"
#include "tools/tape/TapeError.h"

namespace quorvine::tape {

namespace {

// 20 blocks of 512 bytes make a record of 10240 bytes, which is also tar's default.
constexpr unsigned kDefaultBlockingFactor = 20;
constexpr unsigned kMaxBlockingFactor = 2048;  // 1 MiB records, more than any drive writes
constexpr unsigned kMaxTapeFile = 1000000;     // more archives than any tape holds
constexpr unsigned kMaxWaitSeconds = 86400;    // a day: longer is no wait a caller sits out

// It never returns, and the parsers rely on that: they dereference their optional right after the
// check that calls it.
[[noreturn]] void usageError(const std::string& why) {
  fail(ExitCode::usage, why + " (tape --help for usage)");
}

// `text` as a whole number from 1 to `largest`, digits only; nothing for anything else.
std::optional<unsigned> countUpTo(const std::string& text, unsigned largest) {
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Each test catches a different input: the error covers empty text, a sign, a leading space and
  // overflow; the end pointer covers trailing text such as "20k"; the last two cover the range.
  // Zero is refused here, so a caller that allows it must handle it first.
  if (error != std::errc() || end != text.data() + text.size() || value == 0 || value > largest)
    return std::nullopt;
  return value;
}

unsigned parseBlockingFactor(const std::string& text, const char* source) {
  const auto value = countUpTo(text, kMaxBlockingFactor);
  if (!value) {
    // The range in this message is written out by hand and has to change together with
    // kMaxBlockingFactor.
    usageError(std::string("bad blocking factor \"") + text + "\" in " + source +
               " (1 to 2048 blocks of 512 bytes)");
  }
  return *value;
}

// `source` is "-f" or "$TAPE_FILE", so the message shows which of the two to correct.
unsigned parseTapeFile(const std::string& text, const char* source) {
  const auto value = countUpTo(text, kMaxTapeFile);
  if (!value) {
    usageError(std::string("bad tape file number \"") + text + "\" in " + source +
               " (1 is the first archive on the tape)");
  }
  return *value;
}

unsigned parseWaitSeconds(const std::string& text) {
  // Zero is a valid wait, but countUpTo() refuses it, so it is taken before that call.
  if (text == "0") return 0;
  const auto value = countUpTo(text, kMaxWaitSeconds);
  if (!value) {
    // The upper limit is repeated here as text; keep it equal to kMaxWaitSeconds.
    usageError("bad wait \"" + text + "\" in $TAPE_WAIT (0 to 86400 seconds)");
  }
  return *value;
}

}  // namespace

// Works in two passes: the loop takes the options out wherever they stand and collects the rest in
// order as words, then the words are checked against the action. So "/v=1" may follow the
// destination, and -b may come before or after the action. When an option is repeated, the last
// one wins.
TapeCommand parseTapeCommand(const std::vector<std::string>& arguments) {
  TapeCommand command;
  std::vector<std::string> words;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "-b") {
      if (i + 1 >= arguments.size()) usageError("-b needs a blocking factor");
      // Stepping i here takes the value along with its option; otherwise the "20" of "-b 20" would
      // be collected as a word too.
      command.blockingFactor = parseBlockingFactor(arguments[++i], "-b");
    } else if (argument == "-f") {
      if (i + 1 >= arguments.size()) usageError("-f needs a tape file number");
      command.tapeFile = parseTapeFile(arguments[++i], "-f");
    } else if (argument == "--force-local") {
      command.forceLocal = true;
    } else if (argument == "--all") {
      command.allArchives = true;
    } else if (toLowerAscii(argument) == "/v=1") {
      command.verify = true;
    } else if (toLowerAscii(argument) == "/v=0") {
      // Not merely the default: it cancels an earlier /v=1.
      command.verify = false;
    } else {
      // An option that is not known also lands here. It is refused later, as a wrong number of
      // words, an unexpected argument or an unknown command.
      words.push_back(argument);
    }
  }
  // The code below reads words[0], so this check has to come first.
  if (words.empty()) usageError("no command given");
  // Only the action is matched without regard to case. The member name and the destination keep
  // the letters they were typed with.
  const std::string action = toLowerAscii(words[0]);
  if (action == "restore") {
    // Three words: the action itself, the member name and the destination.
    if (words.size() != 3) usageError("restore needs a member name and a destination");
    command.action = TapeAction::restore;
    command.memberName = words[1];
    command.destination = words[2];
    // An empty argument still counts as a word, so the check on the number of words lets it
    // through.
    if (command.destination.empty()) usageError("empty destination");
    if (command.allArchives) usageError("--all applies to index and list only");
    return command;
  }
  // Restore has already returned, so from here on the action is list, index or unknown. An
  // explicit /v=0 is accepted with them.
  if (command.verify) usageError("/v=1 applies to restore only");
  if (command.allArchives && action != "index" && action != "list") {
    usageError("--all applies to index and list only");
  }
  // There is at least one word by now, so a count other than 1 means that words[1] exists for the
  // message.
  if (words.size() != 1) usageError("unexpected argument \"" + words[1] + "\"");
  if (action == "list") {
    command.action = TapeAction::list;
    // For list, --all means every member, not every archive on the tape. Moving the flag to
    // everyMember and clearing allArchives leaves allArchives set for index alone.
    command.everyMember = command.allArchives;
    command.allArchives = false;
  } else if (action == "index") {
    command.action = TapeAction::index;
  } else {
    // The word is shown as it was typed, not in lower case.
    usageError("unknown command \"" + words[0] + "\"");
  }
  return command;
}

// A variable that is set but empty counts as not set for the variables read here. Where neither an
// option nor a variable gives a value, the field keeps what TapeSettings starts with, except for
// the archive path and the record size, whose defaults are filled in here.
TapeSettings tapeSettings(const TapeCommand& command, const EnvironmentLookup& environment) {
  TapeSettings settings;
  const auto tape = environment("TAPE");
  settings.archivePath = tape && !tape->empty() ? *tape : "/dev/nst0";
  unsigned factor = kDefaultBlockingFactor;
  // With -b given, TAPE_BLOCKING is not even parsed, so a bad value in it does not stop the run.
  // -f and TAPE_FILE work the same way below.
  if (command.blockingFactor) {
    factor = *command.blockingFactor;
  } else if (const auto blocking = environment("TAPE_BLOCKING"); blocking && !blocking->empty()) {
    factor = parseBlockingFactor(*blocking, "$TAPE_BLOCKING");
  }
  // From blocks to bytes: the largest factor, 2048, gives 1048576. The factor is widened to size_t
  // before it is multiplied.
  settings.recordSize = std::size_t{factor} * 512;
  if (const auto index = environment("TAPE_INDEX"); index && !index->empty()) {
    settings.cataloguePath = *index;
  }
  // No 1 is filled in when neither is given. That keeps "no archive chosen" apart from "the first
  // archive", which the usage text treats differently for a restore through a catalogue of the
  // whole tape.
  if (command.tapeFile) {
    settings.tapeFile = command.tapeFile;
  } else if (const auto file = environment("TAPE_FILE"); file && !file->empty()) {
    settings.tapeFile = parseTapeFile(*file, "$TAPE_FILE");
  }
  settings.forceLocal = command.forceLocal;
  // Takes the same lookup function, so the web settings come from the same environment as the
  // rest.
  settings.web = webTapeSettings(environment);
  settings.allArchives = command.allArchives;
  settings.everyMember = command.everyMember;
  if (const auto areas = environment("TAPE_AREAS"); areas && !areas->empty()) {
    settings.areas = parseFileAreas(*areas);
  }
  if (const auto shell = environment("RSH"); shell && !shell->empty()) {
    settings.remoteShell = *shell;
  }
  if (const auto server = environment("TAPE_RMT"); server && !server->empty()) {
    settings.remoteTapeServer = *server;
  }
  // "0" is not empty, so it is parsed and sets a wait of zero; an unset variable leaves the
  // default alone.
  if (const auto wait = environment("TAPE_WAIT"); wait && !wait->empty()) {
    settings.waitSeconds = parseWaitSeconds(*wait);
  }
  return settings;
}

// Lets a caller type a DOS-style path: "OUT\A.ZIP" becomes "OUT/A.ZIP". Every backslash is
// replaced, so a file whose name holds one can't be reached through this function. Nothing else in
// the path changes.
std::string destinationPath(const std::string& given) {
  std::string path = given;
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

// A raw string, so backslashes and quotes stand as they print; a closing parenthesis directly
// before a double quote would end it early. The text repeats defaults set elsewhere, among them
// the blocking factor of 20 and /dev/nst0 from tapeSettings(), and has to be changed along with
// them. The pointer is to a literal and stays valid for the whole run.
const char* tapeUsage() {
  return R"(usage: tape [-b N] [-f N] [--force-local] restore \NAME DEST [/v=1]
       tape [-b N] [-f N] [--force-local] list [--all]
       tape [-b N] [-f N] [--force-local] index [--all]
       tape --help | --version

restore  copies the archive member NAME to DEST. NAME is matched without regard to
         letter case against each member's last path component, in any directory
         (a NAME with a directory part: that path only); "\" is read as "/" and a
         leading "\", "/" or "./" is ignored. Where several directories hold NAME,
         TAPE_AREAS orders them; else the last copy archived is restored, as tar
         does. Only regular files (and hard links to them) are served. A damaged header is skipped and reported; the
         member itself must be whole. DEST appears only once the whole member has
         been read and checked (written beside DEST, flushed to disk, then renamed
         over it), with the member's modification time; on any failure DEST is
         left as it was. DEST must be a regular file or absent.
  /v=1   verify: check the member against the archive's own checksum where the
         format has one (cpio "crc"; zip, 7-Zip and RAR are checked by libarchive
         always), then read the written copy back from disk and compare its size
         and CRC-32C with the bytes read from the tape.
list     prints each name a caller can ask for (a regular file's last component, six
         characters or more, letters, digits and . _ - + @) once, as the copy a
         restore gives: name, size in bytes and date, in columns, with CR LF line
         ends, fit to publish as TAPELIST.LST.
  --all  every member, and what a caller gets of it.
index    scans the archive once and writes a catalogue of member positions so that
         later restores go straight to the member. restore reads the whole archive
         instead, and says why, when the catalogue no longer matches the archive
         (size, date, first and last 64 KiB; a tape's written length where the
         drive reports it), lacks the name, has it at a place that holds something
         else, or the archive is compressed.
  --all  catalogues every archive on a tape, each with its tape file; a restore
         through it goes straight to the member's tape file and record (MTFSF,
         then MTFSR): without -f or TAPE_FILE the last copy on the tape, with
         them only a copy in that archive.
-f N     reads the N-th archive of a tape (1 is the first); overrides TAPE_FILE.
--force-local  TAPE is a local file even when a colon comes before its first "/".

Environment:
  TAPE            the archive: a tape device or an archive file (default /dev/nst0);
                  tar, pax, cpio or zip, compressed or not. A tape is rewound first
                  and its first file is the archive. A symlink, FIFO, socket or a
                  device other than a tape drive is refused. [USER@]HOST:PATH (a
                  colon before the first "/") is the drive or file PATH on HOST,
                  read through the remote tape protocol, as tar reads the name.
                  A directory is a tree of files (an LTFS mount, a NAS): only its
                  regular files are served, no symbolic link in it is followed.
  TAPE_AREAS      the backup's directories to find names in, ":"-separated, in
                  search order (e.g. srv/bbs/files/games:srv/bbs/files/util); only
                  those are searched when it is set.
                  http://HOST/PATH, https://HOST/PATH and s3://BUCKET/KEY are an
                  archive file on a web server or in an object store, read through
                  HTTP range requests.
  TAPE_CA         the CA bundle an https server is verified with (default: the
                  system's CA store).
  TAPE_NETRC      the netrc file with a web server's login (default ~/.netrc).
  AWS_ACCESS_KEY_ID, AWS_SECRET_ACCESS_KEY, AWS_SESSION_TOKEN, AWS_REGION,
  AWS_ENDPOINT_URL, AWS_PROFILE
                  an s3:// tape's keys (else ~/.aws/credentials), region and
                  endpoint (path-style under it), as the AWS tools read them.
  TAPE_FILE       the tape file that holds the archive, 1 (the default) for the
                  first; an archive file holds only archive 1. A number past the
                  last archive on the tape is an error.
  RSH             the remote shell for a remote TAPE, started as
                  RSH HOST [-l USER] TAPE_RMT (default ssh; ssh, however named,
                  runs with -o BatchMode=yes), in a session of its own without a
                  controlling terminal.
  TAPE_RMT        the remote tape server on HOST (default /etc/rmt): GNU tar's
                  rmt or dump's.
  TAPE_BLOCKING   blocking factor in 512-byte blocks (default 20); -b N overrides it.
                  A tape is read one record of this size at a time; a file in 1 MiB
                  reads, and its catalogue holds whatever blocking it was made with.
  TAPE_WAIT       the seconds a run waits for its turn at the tape (default 900),
                  then fails with "tape busy".
  QUORVINE_PROGRESS_FD  a pipe for the door: "wait N", "read DONE [TOTAL]", "done".
  TAPE_INDEX      the catalogue file (default ARCHIVE.idx beside an archive file,
                  /var/tmp/tape-DEVICE.idx for a tape device,
                  /var/tmp/tape-HOST:PATH.idx for a remote tape,
                  /var/tmp/tape-SCHEME.HOST:PATH.idx for a web one, "/" written "_").
  QUORVINE_ERRORS the file that takes tape's messages (appended); else standard error.
                  What a restore or an index did is one of them; standard output
                  carries only the listing.

Runs of one tape (restore, list, index) take turns in the order they started,
through tickets in /run/lock/quorvine-tape/ that every account shares (one queue
per archive file, drive or remote HOST:PATH, whoever runs tape); a run waits at
most TAPE_WAIT seconds. Across machines the drive's host serialises by its
exclusive open: while it answers "busy", tape retries for at most 60 s.
Progress is shown on standard error only when it is a terminal other than the
caller's line, and is dropped rather than waited for.

Exit status: 0 done, 2 usage, 3 no such member, 4 tape unreadable, 5 archive
damaged or truncated, 6 destination not writable, 7 disk full, 8 verify failed,
9 tape busy.
)";
}

}  // namespace quorvine::tape
