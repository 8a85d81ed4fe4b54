/*
 * Sets up the directory a soak call runs in and finds what the call left there by comparing
 * directory listings. The node's constructor builds the directory and records the names in it;
 * after a call, the node is listed again, and both new names and vanished ones become findings.
 * Emptying the node for the next call must come after that look, since it deletes some of the
 * evidence. The tape is made beforehand and held by reference, so it must outlive the nodes that
 * use it.
 */
#include "tests/hardening/SoakNode.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <stdexcept>

#include "tests/hardening/WatchedCall.h"
#include "tools/tape/TapeQueue.h"

namespace hardening {

namespace {

// A short write counts as a failure too. The mode takes effect only when the file is created, and
// the umask narrows it.
void writeFileOrThrow(const std::string& path, const std::string& bytes, mode_t mode) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
    throw std::runtime_error("cannot write " + path);
  close(fd);
}

std::string kindOf(const struct stat& info) {
  if (S_ISDIR(info.st_mode)) return "directory";
  if (S_ISLNK(info.st_mode)) return "symbolic link";
  if (S_ISFIFO(info.st_mode)) return "FIFO";
  if (S_ISSOCK(info.st_mode)) return "socket";
  if (!S_ISREG(info.st_mode)) return "device";
  return std::to_string(info.st_size) + " bytes";
}

// `relative` ends in a slash below the root, so names join by plain concatenation: "tmp/" and "a"
// give "tmp/a", and if that is a directory it is listed as "tmp/a/" and then entered. lstat keeps
// a link to a directory from being entered, so a link cannot cause a loop.
void listBelow(const std::string& root, const std::string& relative, std::set<std::string>& out) {
  DIR* dir = opendir((root + "/" + relative).c_str());
  if (!dir) return;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = relative + name;
    struct stat info {};
    // An entry may vanish between readdir and lstat; it is then no longer there to report.
    if (lstat((root + "/" + path).c_str(), &info) != 0) continue;
    if (S_ISDIR(info.st_mode)) {
      out.insert(path + "/");
      listBelow(root, path + "/", out);
    } else {
      out.insert(path);
    }
  }
  closedir(dir);
}

// The door's own files that stay from call to call by design.
const char* const kFixedDoorFiles[] = {"quorvine.log", "quorvine.log.lock", "quorvine.err"};

}  // namespace

std::set<std::string> entriesBelow(const std::string& dir) {
  std::set<std::string> all;
  listBelow(dir, "", all);
  return all;
}

std::vector<std::string> unexpectedEntries(const std::string& dir,
                                           const std::set<std::string>& expected) {
  std::vector<std::string> found;
  for (const auto& entry : entriesBelow(dir)) {
    if (expected.count(entry)) continue;
    struct stat info {};
    lstat((dir + "/" + entry).c_str(), &info);
    found.push_back(entry + " (" + kindOf(info) + ")");
  }
  return found;
}

// The same seed gives the same members. Each small member adds its index to the seed and the large
// one adds 99, so contents differ in seed while there are fewer than 100 small members. The layout
// needs at least five small members, as the fifth gets its last byte replaced.
SoakTape makeSoakTape(e2e::DemoNode& archive, unsigned seed) {
  SoakTape tape;
  tape.layout = soakTapeLayout();
  for (size_t i = 0; i < tape.layout.smallMembers.size(); ++i)
    tape.members[tape.layout.smallMembers[i]] =
        e2e::sampleFileBytes(tape.layout.smallSizes[i], seed + static_cast<unsigned>(i));
  // Xmodem pads with byte 26: a member that ends in it shows whether padding is told apart.
  tape.members[tape.layout.smallMembers[4]].back() = '\x1a';
  tape.members[tape.layout.largeMember] = e2e::sampleFileBytes(tape.layout.largeSize, seed + 99);
  tape.members["TAPELIST.LST"] = "SOAK01.ZIP  the first of the soak's files\r\n";
  tape.path = archive.makeTape(tape.members);
  return tape;
}

SoakNode::SoakNode(const SoakTape& tape, const std::string& sharedLogDir) : tape_(tape) {
  if (!sharedLogDir.empty()) node_.fields.logDir = sharedLogDir;
  for (const std::string& dir : {callerDir(), lockDir(), tmpDir()}) mkdir(dir.c_str(), 0755);
  node_.writeControl();
  // The door's clock may run fast; the programs it starts keep real time, as on a sysop's
  // machine, so that their own time limits mean what they say.
  writeFileOrThrow(node_.path("comspec.sh"),
                   "#!/bin/sh\n"
                   "unset LD_PRELOAD FAKETIME\n"
                   "exec /bin/sh -c \"$2\"\n",
                   0755);
  writeCaller("SOAK");
  // Taken last, so that the directories, the script and the first caller's files made above count
  // as the node's own.
  baseline_ = entriesBelow(node_.dir());
}

void SoakNode::writeCaller(const std::string& name) const {
  node_.writeWildcatCaller(name, "2400", false);
}

e2e::DoorOptions SoakNode::options(const CallPlan& plan) const {
  e2e::DoorOptions options = watchedOptionsWithClock(node_, plan.clock);
  options.mode = plan.mode;
  options.env.push_back({"COMSPEC", node_.path("comspec.sh")});
  options.env.push_back({"TAPE", tape_.path});
  options.env.push_back({"QUORVINE_LOCK_DIR", lockDir()});
  options.env.push_back({"TMPDIR", tmpDir()});
  return options;
}

std::vector<std::string> SoakNode::leftovers(const std::set<std::string>& mayRemain) const {
  std::set<std::string> expected = baseline_;
  expected.insert(mayRemain.begin(), mayRemain.end());
  const std::string logDir = node_.fields.logDir;
  const std::string ownLogs = node_.dir() + "/logs/";
  // The node's log files are expected under logs/ only when it logs there. With a shared log they
  // lie elsewhere, and that directory is examined separately below.
  if (logDir == ownLogs)
    for (const char* name : kFixedDoorFiles) expected.insert(std::string("logs/") + name);
  std::vector<std::string> found;
  for (const auto& entry : unexpectedEntries(node_.dir(), expected)) {
    // The prefix decides the wording: "tmp/x" is a temporary file, "locks/x" a lock file. The
    // directories themselves are in the baseline and do not turn up here.
    if (entry.starts_with("locks/"))
      found.push_back("a lock file left in $QUORVINE_LOCK_DIR: " + entry);
    else if (entry.starts_with("tmp/"))
      found.push_back("a temporary file left in $TMPDIR: " + entry);
    else if (!entry.starts_with("caller/"))  // the caller's own programs write there
      found.push_back("left in the node: " + entry);
  }
  // The opposite direction: a call must not remove anything the node started with.
  for (const auto& entry : baseline_)
    if (!e2e::fileExists(node_.dir() + "/" + entry))
      found.push_back("gone from the node: " + entry);
  if (logDir != ownLogs) {
    std::set<std::string> fixed(std::begin(kFixedDoorFiles), std::end(kFixedDoorFiles));
    for (const auto& entry : unexpectedEntries(logDir, fixed))
      found.push_back("left beside the shared log: " + entry);
  }
  return found;
}

// Only the contents go. The directories stay, since the baseline check would report them as gone.
// A directory that cannot be opened is passed over.
void SoakNode::clearForNextCall() const {
  for (const std::string& dir : {callerDir(), node_.fields.downloadDir}) {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ignored))
      std::filesystem::remove_all(entry.path(), ignored);
  }
}

std::vector<std::string> tapeLeftovers(const e2e::DemoNode& archive, const SoakTape& tape,
                                       const std::set<std::string>& baseline) {
  std::set<std::string> expected = baseline;
  const std::string base = tape.path.substr(tape.path.rfind('/') + 1);
  expected.insert(base);
  std::vector<std::string> found;
  for (const auto& entry : unexpectedEntries(archive.dir(), expected))
    if (!entry.starts_with("logs/"))  // a shared log is the nodes' to check
      found.push_back("left beside the tape: " + entry);
  // The tape's queue: a ticket of a run killed outright is cleared by the next run of the tape,
  // as this look is one; after it nothing of the tape's is left.
  const std::string directory = quorvine::tape::tapeQueueDirectory();
  const auto key = quorvine::tape::tapeQueueKey(tape.path, false);
  // Without a key the queue cannot be examined, so only the findings beside the tape are returned.
  if (!key) return found;
  std::optional<quorvine::tape::TapeQueue>(std::in_place, directory, *key).reset();
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    const std::string name = entry.path().filename();
    // The comma ends the key, so a longer key that begins with the same characters does not match.
    if (name.starts_with(*key + ",")) found.push_back("left in the tape's queue: " + name);
  }
  return found;
}

}  // namespace hardening
