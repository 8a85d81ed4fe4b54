#pragma once
// The DOS file services the door needs, on DOS-like names: "\" and "/" both separate, and every
// component is found case-insensitively (the exact name first, else the one entry that matches
// it ignoring case); a new file takes its name as given. Failures raise DoorError with the
// number the door expects: a missing last component 53, a missing or non-directory earlier
// component 76, access refused 75, no space 61, an I/O error 57, an empty name 52.

#include <cstdint>
#include <memory>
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
  virtual void remove(std::string_view path) = 0;
};

}  // namespace quorvine
