#pragma once
// tape's progress for the door, through the pipe the door names in $QUORVINE_PROGRESS_FD: whole
// short lines, each one write() well under PIPE_BUF, on a descriptor set O_NONBLOCK so that a
// door that does not read never holds up the restore (a line the pipe does not take is dropped):
//
//   wait N            N runs before this one in the tape's queue (when the wait starts, and
//                     whenever N changes)
//   read DONE TOTAL   bytes read so far and the whole (DONE alone when the total is unknown)
//   done              the run is over, however it ended
//
// At most four lines a second: a line that comes sooner is held back and replaced by any later
// one. Without the variable, or when it names no pipe or FIFO, nothing is written.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace quorvine::tape {

class ProgressReport {
 public:
  using MonotonicMillis = std::function<std::uint64_t()>;
  static constexpr std::uint64_t kIntervalMillis = 250;

  // Writes to `fd` (-1: nowhere).
  ProgressReport(int fd, MonotonicMillis now);

  void waiting(unsigned ahead);
  void reading(std::uint64_t done, std::optional<std::uint64_t> total);
  // Ends the report; a line held back is dropped.
  void done();
  // How long until a held-back line is due, if one is; flushDue() writes it once it is.
  std::optional<std::uint64_t> millisUntilDue() const;
  void flushDue();

 private:
  void offer(std::string line);
  void write(const std::string& line);

  int fd_;
  MonotonicMillis now_;
  std::optional<std::uint64_t> lastWritten_;
  std::optional<std::string> heldBack_;
};

// The run's report, from $QUORVINE_PROGRESS_FD (checked and set O_NONBLOCK and close-on-exec
// at the first use, so that the programs tape starts never hold the door's pipe).
ProgressReport& progressReport();

}  // namespace quorvine::tape
