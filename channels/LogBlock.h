#pragma once
// The log channel's 512-byte blocks and their writing. Several doors may append to one log, so
// a run's entries are one group: every block the run collects is held until the channel is
// flushed (at its close) and then written in one hold of the writers' lock, block after block
// at the end found again under that lock, so no other door's lines can come between them. A DOS
// end-of-file mark (byte 26) among the file's last 128 bytes is written over.
//
// Nothing of a group is lost without a word: a block the disk refuses is tried once more after
// the group's other blocks; a group that still does not stand whole in the file is taken back
// out of it, and that group, or one whose lock could not be had within 10 s (a second once a
// termination signal has come), is reported to the sysop with its text, and the local display
// says so.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Platform.h"

namespace quorvine {

class LogBlock {
 public:
  static constexpr size_t kBlockSize = 512;
  static constexpr Instant kLockWait = std::chrono::seconds(10);
  static constexpr Instant kLockWaitAfterSignal = std::chrono::seconds(1);
  // A lock file has nothing to wait on, so a held lock is looked at again at this interval.
  static constexpr Instant kLockRetry = std::chrono::milliseconds(20);
  // What the local display shows when a group did not reach the log whole.
  static constexpr std::string_view kLostNotice =
      "Activity log not written whole: the lost lines went to the door's error output";

  LogBlock(std::unique_ptr<SharedAppendFile> file, Platform& platform);

  // Collects bytes for the group; nothing reaches the file before flush.
  void append(std::string_view bytes);
  // Collects a text of `width` bytes made only when the group is written, in its place.
  void appendLater(size_t width, std::function<std::string()> make);
  // Writes the group collected since the last flush. Never raises for the log's own failures:
  // it reports them, as above.
  void flush();

 private:
  bool takeLock(std::string& problem);
  // Writes the group under the lock; false when it could not be written whole, and the file is
  // as it was before.
  bool writeGroup(const std::string& group, std::string& problem);
  // Where the group goes: the end, or an end-of-file mark among the last 128 bytes, in which
  // case `overwritten` gets the bytes from the mark on.
  uint64_t endOfFile(uint64_t size, std::string& overwritten);
  void reportLost(std::string_view lost, const std::string& problem);

  std::unique_ptr<SharedAppendFile> file_;
  Platform& platform_;
  std::string pending_;
  struct Later {
    size_t at;
    size_t width;
    std::function<std::string()> make;
  };
  std::vector<Later> later_;  // in the order of their places in pending_
  // Where this door's last group ended: while the file still ends there, nobody else has
  // written, and a byte 26 in that group is the door's own data, not an end-of-file mark.
  std::optional<uint64_t> ownEnd_;
};

}  // namespace quorvine
