// The node check's caller-data file: there, a file the door may open (a regular file with one
// name that the account may read), in the format bbsType names, and read whole by the door's
// own reader.

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <iterator>

#include "NodeChecks.h"
#include "config/CallerData.h"
#include "include/ErrorNumbers.h"
#include "include/Text.h"
#include "platform/posix/PosixPathResolver.h"

namespace quorvine::ctl {

namespace {

// Decides in stages whether the caller data file can be used, stopping at the first stage that
// fails. checkCallerData resolves the configured path, confirms that something exists there, has
// refusedAsAFile judge its kind, links and permission and inAnotherFormat its content, and then
// lets the door's own reader parse it. Those two helpers return true once they have reported a
// failure, so the caller just gives up without a second report. Content is read only after the
// kind is known, because opening a FIFO could wait for a writer.
const std::string kSubject = "caller data";
// Used for the wording of reports; the length alone does not decide whether a file passes as OPUS.
constexpr size_t kOpusRecordSize = 1083;
// Just the first 65536 bytes are examined, so a zero byte beyond them does not make a file binary.
constexpr size_t kSniffLimit = 64 * 1024;
const std::string kFormats =
    "WILDCAT for CALLINFO.BBS, RBBS for DORINFOx.DEF, DOORSYS for DOOR.SYS, DOOR32 for "
    "DOOR32.SYS, OPUS for the OPUS caller record";

// Expects a mode from lstat, since stat would follow a link and never show one. Regular files are
// ruled out by the caller, which leaves character and block devices for the last line.
std::string kindOf(mode_t mode) {
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  return "a device";
}

// Why the door could not open the file, or nothing when it could.
bool refusedAsAFile(CheckReport& report, const std::string& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return false;  // the reader's own error says it
  const std::string refused = ": the door refuses it (error 75)";
  const std::string copyIn = "have the BBS write the file there, or copy it in (cp), never link it";
  // The status comes from lstat, so a symbolic link is refused even when it points to a regular
  // file.
  if (!S_ISREG(status.st_mode)) {
    report.fail(kSubject, path + " is " + kindOf(status.st_mode) + refused, copyIn);
    return true;
  }
  // A count above 1 means the same file has another name through a hard link, which its mode does
  // not show.
  if (status.st_nlink > 1) {
    report.fail(kSubject, path + " has " + std::to_string(status.st_nlink) + " links" + refused,
                copyIn);
    return true;
  }
  // access answers for the real user of this process, so the result applies to the door when the
  // check runs under the same account.
  if (::access(path.c_str(), R_OK) != 0) {
    report.fail(kSubject, path + " is not readable by " + accountName() + refused,
                "let " + accountName() +
                    " read it (the BBS's account writes it, the door's reads "
                    "it)");
    return true;
  }
  return false;
}

// Splits at CR LF, a lone CR or a lone LF, and stops at Ctrl-Z, the DOS end-of-file mark. Blank
// lines are kept because the formats are recognised by line number: COM1:, CR LF, CR LF, A gives
// three lines, the second empty.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (c == '\x1a') break;
    if (c == '\r' || c == '\n') {
      lines.push_back(line);
      line.clear();
      // Skips the LF of a CR LF pair, which would otherwise count as an extra blank line and shift
      // the numbers after it.
      if (c == '\r' && at + 1 < text.size() && text[at + 1] == '\n') ++at;
      continue;
    }
    line += c;
  }
  // Keeps a last line that has no line end; a file that does end with one gains no empty line.
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// The text format a caller file's lines show unmistakably, or empty: DOOR.SYS begins with its
// port ("COM1:"), DOOR32.SYS with its line type and handle, DORINFO names its port on line 4
// and its speed on line 5, CALLINFO.BBS gives the speed on line 31.
std::string textFormatOf(const std::vector<std::string>& lines) {
  // Counts from 1 as the format descriptions do, and gives an empty string past the end so that
  // short files need no separate check.
  auto line = [&lines](size_t number) {
    return number <= lines.size() ? lines[number - 1] : std::string();
  };
  const std::string first = line(1);
  if (first.size() >= 4 && first.starts_with("COM") && first.back() == ':') return "DOORSYS";
  if ((first == "0" || first == "1" || first == "2") && allDigits(line(2)) && lines.size() <= 20)
    return "DOOR32";
  if (line(4).starts_with("COM") && !line(5).empty() && std::isdigit(line(5)[0]) &&
      lines.size() <= 20)
    return "RBBS";
  if (lines.size() >= 31 && allDigits(line(31))) return "WILDCAT";
  return {};
}

// Whether the file is in another format than bbsType names: an OPUS record is binary, the
// others text.
bool inAnotherFormat(CheckReport& report, const std::string& path, const std::string& type) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes;
  bytes.resize(kSniffLimit);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A file shorter than the limit ends the read early, so the buffer is cut to the count really
  // read. A file that could not be opened gives 0 bytes and is left to the reader, like an empty
  // one.
  bytes.resize(static_cast<size_t>(in.gcount()));
  if (bytes.empty()) return false;
  const bool binary = bytes.find('\0') != std::string::npos;
  const std::string fix = "set bbsType to the format the BBS writes: " + kFormats;
  if (type == "OPUS") {
    if (binary) return false;
    const std::string guess = textFormatOf(linesOf(bytes));
    report.fail(kSubject,
                path + " is a text file" + (guess.empty() ? "" : " (it reads as " + guess + ")") +
                    ", not the OPUS caller record of " + std::to_string(kOpusRecordSize) +
                    " bytes that bbsType OPUS names",
                fix);
    return true;
  }
  if (binary) {
    report.fail(kSubject,
                path + " is not a text file (" + std::to_string(bytes.size()) +
                    " bytes with zero bytes in them" +
                    (bytes.size() == kOpusRecordSize ? ", as the OPUS caller record" : "") +
                    "), but bbsType " + type + " names a text format",
                fix);
    return true;
  }
  const std::string guess = textFormatOf(linesOf(bytes));
  // Only a positive match with another format is a failure. With bbsType RBBS, a first line of
  // COM1: reads as DOORSYS and fails, while unrecognised text goes on to the reader.
  if (guess.empty() || guess == type) return false;
  report.fail(kSubject,
              path + " reads as " + guess + ", not as the " + type + " that bbsType names", fix);
  return true;
}

}  // namespace

std::optional<CallerFacts> checkCallerData(CheckReport& report, DoorReplica& door,
                                           const ControlRecord& control) {
  const std::string type = control.bbsType();
  if (!isCallerDataFormat(type)) return std::nullopt;  // the control file's line names it
  const std::string given = control.callerDataPath();
  std::string path;
  try {
    path = resolveDosPath(given);
  } catch (const DoorError& refused) {
    report.fail(kSubject,
                given + relativeNote(given) + ": the door would end the call with " +
                    doorErrorText(refused),
                "set callerDataPath to the file the BBS writes for the door");
    return std::nullopt;
  }
  struct stat status {};
  // lstat also succeeds for a link whose target is gone, so that case is reported below as a
  // symbolic link and not as a missing file.
  if (::lstat(path.c_str(), &status) != 0) {
    std::string text = given + relativeNote(given) + " does not exist";
    if (type == "OPUS") text += " (the door would create it empty and greet a nameless caller)";
    report.fail(kSubject, text,
                "the BBS writes it at each call: check callerDataPath, or write a sample with "
                "quorvine-callinfo to check the rest");
    return std::nullopt;
  }
  if (refusedAsAFile(report, path) || inAnotherFormat(report, path, type)) return std::nullopt;
  try {
    auto facts = door.readCallerData();
    if (!facts) return std::nullopt;
    std::string text = path + " (" + type + "): caller \"" + facts->name + "\", speed \"" +
                       facts->speed + "\", " + (facts->ansi ? "ANSI" : "plain") +
                       relativeNote(given);
    // A missing name is just a warning, and the facts are still returned.
    if (facts->name.empty())
      report.warn(kSubject, text + "; no caller name", "check that bbsType names its format");
    else
      report.pass(kSubject, text);
    return facts;
  } catch (const DoorError& refused) {
    // The advice follows the error number: an access error points to the file itself, any other to
    // the chosen format.
    report.fail(
        kSubject,
        path + " (" + type + "): the door would end the call with " + doorErrorText(refused),
        refused.number() == err::PathFileAccessError
            ? "make it a regular file with one name that " + accountName() + " may read"
            : "check that bbsType names the format the BBS writes");
  }
  return std::nullopt;
}

}  // namespace quorvine::ctl
