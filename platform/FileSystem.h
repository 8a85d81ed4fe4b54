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

// A file held open for appending by several doors at once: each block is written under an
// exclusive lock, and the end is found again under that lock.
class SharedAppendFile {
 public:
  virtual ~SharedAppendFile() = default;
  virtual void lock() = 0;  // waits for the exclusive lock
  virtual void unlock() = 0;
  virtual uint64_t size() = 0;
  virtual std::string readAt(uint64_t offset, size_t count) = 0;
  // Writes all of `bytes` at `offset`; raises 61 when the disk takes less, 57 on an I/O error.
  virtual void writeAt(uint64_t offset, std::string_view bytes) = 0;
};

// What tells a file from another that later takes its name: a restore that writes a new copy
// gives the name a new identity, one that leaves the file alone keeps it.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t changeTimeNs = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// This node's hold on the name of a restored copy, from before the restore until the door ends:
// shared with the other nodes that offer or send the same name, so that none of them deletes
// it meanwhile. Released when it goes.
class CopyHold {
 public:
  virtual ~CopyHold() = default;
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
  // Opens for writing, creating the file empty when it is missing.
  virtual std::unique_ptr<SharedAppendFile> openShared(std::string_view path) = 0;

  // The host path that the opens resolve a DOS name to. Where a component does not exist (yet),
  // it and the rest keep their spelling, so this never raises for a missing file or directory.
  virtual std::string hostPath(std::string_view name) = 0;
  // What is at a host path now, without following a final symbolic link; nothing when nothing
  // is there or it cannot be looked at.
  virtual std::optional<FileIdentity> identify(std::string_view hostPath) = 0;
  // The availability test of a restored copy: opened for reading and closed again at once.
  // Raises 53 when nothing is there and also for a symbolic link or a file with more than one
  // link (neither can be a copy the restore wrote), 75 for anything else that is not a regular
  // file, 76 when the directory is missing.
  virtual FileIdentity checkOfferable(std::string_view hostPath) = 0;
  // A shared hold on the copy's name; nothing when no hold can be had (the copy is then never
  // deleted, since nobody can tell whether another node is sending it).
  virtual std::unique_ptr<CopyHold> holdCopy(std::string_view hostPath) = 0;
  // Deletes the file at the host path if it is still the one with `identity`; false when
  // another file has taken the name, which is left alone. Raises 53 when nothing is there.
  virtual bool removeCopy(std::string_view hostPath, const FileIdentity& identity) = 0;
};

}  // namespace quorvine
