#pragma once
// What the tape software reports on its progress descriptor, and the status line the caller and
// the sysop read from it. The lines: "wait N" (N restores before this one in the queue),
// "read DONE TOTAL" or "read DONE" (bytes read so far, of how many), "done". Only whole lines
// count; anything else is noise, and lines may be missing.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvine {

struct RestoreStanding {
  enum class Phase { waiting, reading, done };
  Phase phase = Phase::waiting;
  uint64_t ahead = 0;  // waiting: restores before this one
  uint64_t done = 0;   // reading: bytes so far
  std::optional<uint64_t> total;
  friend bool operator==(const RestoreStanding&, const RestoreStanding&) = default;
};

// One line without its line end; nothing for noise.
std::optional<RestoreStanding> readStandingLine(std::string_view line);

// Collects the pieces as they come and keeps the newest standing of the whole lines among them.
class ProgressLines {
 public:
  void feed(std::string_view bytes);
  // The newest standing since the last take, if any.
  std::optional<RestoreStanding> take();

 private:
  std::string partial_;
  bool overlong_ = false;  // the line being collected is noise already
  std::optional<RestoreStanding> newest_;
};

// "Waiting for the tape: 2 callers before you", "Restoring: 43 % (12.1 of 28.0 MB)",
// "Restoring: 12.1 MB" (MB of 1,000,000 bytes, one decimal); empty once the restore is done.
// Never more than 79 columns.
std::string standingText(const RestoreStanding& standing);

}  // namespace quorvine
