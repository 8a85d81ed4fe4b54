#pragma once
// One tape's queue of runs, with no daemon: a ticket file per run in a directory every account
// shares, named KEY,NNNNNNNNNN (its number, one above the highest there when it was taken). Its
// owner holds an exclusive flock on it from before the name appears until the run ends, so a
// ticket whose lock anyone can take is dead (a run killed with SIGKILL) and is cleared away by
// whoever meets it, and by the end of any run. The run whose live tickets before it are none has
// the tape.
//
// The directory and its tickets are open to every account (the directory 0777 without the sticky
// bit, so that any run may clear a dead ticket of another account; tickets 0644, since a flock
// needs only a read-only descriptor). Nothing is left in it once the last run of a key has gone.

#include <cstdint>
#include <optional>
#include <string>

namespace quorvine::tape {

class TapeQueue {
 public:
  static constexpr int kUnwatchedLookMillis = 500;

  // Takes a ticket for `key` in `directory` (made when missing). Raises TapeError
  // (archiveUnreadable) when the directory cannot be used.
  TapeQueue(const std::string& directory, const std::string& key);
  ~TapeQueue();  // gives the ticket back and clears away the dead ones of every tape
  TapeQueue(const TapeQueue&) = delete;
  TapeQueue& operator=(const TapeQueue&) = delete;

  // The live tickets before this one, clearing away the dead ones it meets. The first answer
  // above 0 starts watching the directory.
  unsigned ahead();
  // Readable when a ticket of the directory may have gone; drainChanges() empties it. -1 before
  // ahead() has answered above 0, and where the directory cannot be watched: look again every
  // kUnwatchedLookMillis instead.
  int changes() const { return watch_; }
  void drainChanges();
  std::uint64_t number() const { return number_; }

 private:
  void take();
  void watch();
  unsigned liveAhead();
  void sweepEveryTape();

  std::string directory_;
  std::string key_;
  int directoryFd_ = -1;
  int watch_ = -1;
  bool watchTried_ = false;
  int ticket_ = -1;
  std::uint64_t number_ = 0;
};

// The directory of every tape's queue: /run/lock/quorvine-tape, or /tmp/quorvine-tape where
// the machine has no /run/lock. The same for every account, whatever its environment.
std::string tapeQueueDirectory();

// What the queue of the tape is named after: the archive file's device and inode, the tape
// drive itself (every device node of one st drive, rewinding or not), or the remote host and
// path. Nothing when the local archive cannot be examined (its open then says why).
std::optional<std::string> tapeQueueKey(const std::string& archivePath, bool forceLocal);

}  // namespace quorvine::tape
