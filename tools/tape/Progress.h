#pragma once
// How far a restore has got, for the sysop watching the adapter's standard error: one line,
// redrawn in place with CR at most ten times a second and ended with a newline when the restore
// is over, however it ends. Silent unless standard error is a terminal other than the caller's
// line, so that nothing lands in a log or on the caller's screen.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quorvine::tape {

enum class ProgressPhase {
  scanning,    // reading the archive up to the member
  extracting,  // copying the member's data
};

struct ProgressState {
  ProgressPhase phase = ProgressPhase::scanning;
  std::uint64_t done = 0;
  std::optional<std::uint64_t> total;  // unknown for a tape device or a size-less member
};

// "12.5 MiB", "512 B": one decimal from KiB up.
std::string formatBytes(std::uint64_t bytes);
// The progress line for `name` (already fit for a terminal), at most `width` columns: the name
// is shortened from the left when it would not fit.
std::string formatProgress(std::string_view name, const ProgressState& state,
                           std::size_t width = 79);

class Progress {
 public:
  using Sink = std::function<void(std::string_view bytes)>;
  using MonotonicMillis = std::function<std::uint64_t()>;

  // Draws nothing when `sink` is empty.
  Progress(std::string name, Sink sink, MonotonicMillis now);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  void scanning(std::uint64_t archiveBytes, std::optional<std::uint64_t> archiveSize);
  void extracting(std::uint64_t memberBytes, std::optional<std::uint64_t> memberSize);
  // Draws the last state whatever the time, and ends the line.
  void finish();
  // Ends the line so that another message can start on a clean one; drawing resumes after it.
  void endLine();
  // Has every message to the sysop (tellSysop) end the line first, until stopEndingLine.
  void endLineBeforeMessages();
  void stopEndingLine();
  // Hands every state of `phase` to `reporter` as well (bytes done and the total where known),
  // whatever reaches the terminal; states of the other phase are not handed on.
  using Reporter = std::function<void(std::uint64_t done, std::optional<std::uint64_t> total)>;
  void reportPhase(ProgressPhase phase, Reporter reporter);

 private:
  void update(const ProgressState& state);
  void draw();

  std::string name_;
  Sink sink_;
  MonotonicMillis now_;
  ProgressState state_;
  std::optional<std::uint64_t> lastDrawn_;
  std::size_t shownWidth_ = 0;  // columns of the line on screen; 0 when none is
  ProgressPhase reportedPhase_ = ProgressPhase::scanning;
  Reporter reporter_;
};

// The sysop's view: standard error when it is a terminal the sysop watches (see sysopTerminal),
// written without waiting; the monotonic clock.
Progress progressOnStandardError(const std::string& memberName);

}  // namespace quorvine::tape
