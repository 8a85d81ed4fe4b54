#pragma once
// The DOS file services the door needs, on DOS-like names: "\" and "/" both separate, and every
// component is found case-insensitively (the exact name first, else the one entry that matches
// it ignoring case); a new file takes its name as given. Failures raise DoorError with the
// number the door expects: a missing last component 53, a missing or non-directory earlier
// component 76, access refused 75, no space 61, an I/O error 57, an empty name 52. The files the
// door reads must be regular files: a final symbolic link, a FIFO, a device or a socket there is
// refused at once (75), without being opened for long enough to block or to act on a device.
//
// A restored copy is named by its host path, resolved once before the restore: the restore
// writes there, and the availability test, the transfer and the deletion all use that path.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quorvine {

// What a positioned write achieved: the first `taken` bytes are in the file; when that is not
// all of them, `refusal` gives the system's reason for the rest ("pwrite /srv/bbs/quorvine.log:
// No space left on device").
struct WriteOutcome {
  size_t taken = 0;
  std::string refusal;
};

// The activity log, held open for appending by several doors at once. The writers exclude each
// other with a lock that lives in a lock file of the door's own beside the log, not on the log,
// which any account that may read it could lock.
class SharedAppendFile {
 public:
  virtual ~SharedAppendFile() = default;
  // Takes the writers' lock when it is free; false while another writer holds it. Never waits.
  virtual bool tryLock() = 0;
  virtual void unlock() = 0;
  virtual uint64_t size() = 0;
  virtual std::string readAt(uint64_t offset, size_t count) = 0;
  // Writes `bytes` at `offset` as far as the system takes them; never raises for a refusal.
  virtual WriteOutcome writeAt(uint64_t offset, std::string_view bytes) = 0;
  // Cuts the file back to `size` bytes.
  virtual void truncate(uint64_t size) = 0;
  // The host's names of the log and of its lock file, for the sysop's reports.
  virtual std::string path() const = 0;
  virtual std::string lockPath() const = 0;
};

// What tells a file from another that later takes its name: a restore that writes a new copy
// gives the name a new identity, one that leaves the file alone keeps it.
struct CopyIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t changeTimeNs = 0;
  friend bool operator==(const CopyIdentity&, const CopyIdentity&) = default;
};

// This node's hold on the name of a restored copy, from before the restore until the door ends:
// shared with the other nodes that offer or send the same name, whatever its letter case, so
// that none of them deletes it meanwhile. Released when it goes.
class CopyHold {
 public:
  virtual ~CopyHold() = default;
  // The copy's host path as the hold settled it: one spelling for every node that asks for the
  // name in any letter case (see holdCopy).
  virtual std::string copyPath() const = 0;
  // Makes the hold exclusive without waiting; false, and still shared, while another node
  // holds the name.
  virtual bool takeExclusive() = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // Opens for reading and closes again at once; raises when the file cannot be opened.
  virtual void checkReadable(std::string_view path) = 0;
  // Reads at most `limit` bytes from the start of an existing file.
  virtual std::string readFile(std::string_view path, size_t limit) = 0;
  // As readFile, but a missing file (in an existing directory) is created empty first.
  virtual std::string readOrCreate(std::string_view path, size_t limit) = 0;
  // Opens the log for appending, creating it empty when it is missing. A log that is a symbolic
  // link, a FIFO, a device or anything but a regular file is refused (75), never written
  // through; so is one whose lock file cannot be had.
  virtual std::unique_ptr<SharedAppendFile> openShared(std::string_view path) = 0;

  // The host path that the opens resolve a DOS name to. Where a component does not exist (yet),
  // it and the rest keep their spelling, so this never raises for a missing file or directory.
  virtual std::string hostPath(std::string_view name) = 0;
  // What is at a host path now, without following a final symbolic link; nothing when nothing
  // is there or it cannot be looked at.
  virtual std::optional<CopyIdentity> identify(std::string_view hostPath) = 0;
  // The availability test of a restored copy: opened for reading and closed again at once.
  // Raises 53 when nothing is there and also for anything but a regular file with one link
  // (none can be a copy the restore wrote: a link, a FIFO, a directory, a socket, a device),
  // 76 when the directory is missing.
  virtual CopyIdentity checkOfferable(std::string_view hostPath) = 0;
  // A shared hold on the copy's name, compared without regard to ASCII letter case; nothing
  // when no hold can be had (the copy is then never deleted, since nobody can tell whether
  // another node is sending it). The hold settles the copy's spelling: the file already in the
  // directory under the name in any case (the exact spelling first), else the spelling another
  // node holding the name chose, else the one given.
  virtual std::unique_ptr<CopyHold> holdCopy(std::string_view hostPath) = 0;
  // Deletes the file at the host path if it is still the one with `identity`; false when
  // another file has taken the name, which is left alone. Raises 53 when nothing is there.
  virtual bool removeCopy(std::string_view hostPath, const CopyIdentity& identity) = 0;
  // Removes what a restore to the host path that was cut off left beside it: the tape
  // software's temporary copies (".NAME.tape-PID-…") whose writer is no longer running. A
  // temporary whose writer still runs (another node's restore) is left alone. Never raises.
  virtual void removeAbandonedPartials(std::string_view /*hostPath*/) {}
};

}  // namespace quorvine
