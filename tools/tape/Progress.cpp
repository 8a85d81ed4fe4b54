/*
 * Shows a restore's progress as one terminal line. scanning() and extracting() both go through
 * update(), which stores the state, hands it to the reporter and then draws if enough time has
 * passed. draw() formats the stored state and keeps the line's width in shownWidth_, from which
 * endLine() tells whether a newline is owed. An object that called endLineBeforeMessages() needs
 * stopEndingLine() before it is destroyed, because the callback holds a pointer to it.
 */
#include "tools/tape/Progress.h"

#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>

#include "tools/tape/MemberName.h"
#include "tools/tape/SysopMessages.h"

namespace quorvine::tape {

namespace {

constexpr std::uint64_t kRedrawIntervalMillis = 100;
// A 64-bit count reaches at most 16.0 EiB, so no larger unit is needed.
constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
constexpr const char* kEllipsis = "...";

unsigned percentOf(std::uint64_t done, std::uint64_t total) {
  // Also covers a total of 0, so the division below never has a zero divisor.
  if (done >= total) return 100;
  const double exact = std::floor(static_cast<double>(done) * 100.0 / static_cast<double>(total));
  // Rounding in the division must not show a member as complete before its last byte.
  return exact >= 100.0 ? 99 : static_cast<unsigned>(exact);
}

std::string figures(const ProgressState& state) {
  std::string text = formatBytes(state.done);
  if (state.total) {
    text += " of " + formatBytes(*state.total) + "  " +
            std::to_string(percentOf(state.done, *state.total)) + "%";
  }
  return text;
}

std::uint64_t monotonicMillis() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000 +
         static_cast<std::uint64_t>(now.tv_nsec) / 1000000;
}

// The sysop's view only: what the terminal does not take at once is dropped, so that a stalled
// terminal never holds up the restore; the next redraw starts afresh with CR.
void writeWithoutWaiting(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t done = ::write(fd, bytes.data(), bytes.size());
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(done));
  }
}

}  // namespace

std::string formatBytes(std::uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  double value = static_cast<double>(bytes) / 1024.0;
  std::size_t unit = 0;
  // Moves up a unit where one decimal would round to 1024.0.
  while (unit + 1 < std::size(kUnits) && value >= 1023.95) {
    // 1048575 bytes are 1023.999 KiB, which becomes 1.0 MiB here.
    value /= 1024.0;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  return text;
}

std::string formatProgress(std::string_view name, const ProgressState& state, std::size_t width) {
  const std::string head =
      state.phase == ProgressPhase::scanning ? "tape: scanning for " : "tape: ";
  const std::string tail = "  " + figures(state);
  std::string shown(name);
  const std::size_t fixed = head.size() + tail.size();
  if (fixed + shown.size() > width) {
    const std::size_t ellipsis = std::char_traits<char>::length(kEllipsis);
    // With a width of 79 and 29 fixed columns, the last 47 characters of the name follow the three
    // dots. When the width leaves no such room, one character is kept.
    const std::size_t room = width > fixed + ellipsis + 1 ? width - fixed - ellipsis : 1;
    if (room < shown.size()) shown = kEllipsis + shown.substr(shown.size() - room);
  }
  return head + shown + tail;
}

Progress::Progress(std::string name, Sink sink, MonotonicMillis now)
    : name_(std::move(name)), sink_(std::move(sink)), now_(std::move(now)) {}

Progress::~Progress() {
  endLine();
}

void Progress::endLineBeforeMessages() {
  onMessage([this] { endLine(); });
}

void Progress::stopEndingLine() {
  onMessage({});
}

void Progress::scanning(std::uint64_t archiveBytes, std::optional<std::uint64_t> archiveSize) {
  // The member's own data is read through the archive as well; from then on the member counts.
  if (state_.phase == ProgressPhase::extracting) return;
  update({ProgressPhase::scanning, archiveBytes, archiveSize});
}

void Progress::extracting(std::uint64_t memberBytes, std::optional<std::uint64_t> memberSize) {
  update({ProgressPhase::extracting, memberBytes, memberSize});
}

void Progress::reportPhase(ProgressPhase phase, Reporter reporter) {
  reportedPhase_ = phase;
  reporter_ = std::move(reporter);
}

void Progress::update(const ProgressState& state) {
  state_ = state;
  // Comes before the sink and time checks, so the reporter also gets states that are never drawn.
  if (reporter_ && state.phase == reportedPhase_) reporter_(state.done, state.total);
  if (!sink_) return;
  const std::uint64_t now = now_();
  // An unset lastDrawn_ draws at once. After a draw at 1000 ms, a state at 1099 is only stored and
  // one at 1100 is drawn.
  if (lastDrawn_ && now - *lastDrawn_ < kRedrawIntervalMillis) return;
  lastDrawn_ = now;
  draw();
}

void Progress::draw() {
  if (!sink_) return;
  const std::string line = formatProgress(name_, state_);
  std::string bytes = "\r" + line;
  // Blanks over what is left of a longer line drawn before.
  if (shownWidth_ > line.size()) bytes.append(shownWidth_ - line.size(), ' ');
  shownWidth_ = line.size();
  sink_(bytes);
}

void Progress::finish() {
  draw();
  endLine();
}

void Progress::endLine() {
  // A nonzero width means draw() has run, so sink_ is not empty below. A repeated call does
  // nothing, which lets the destructor follow finish().
  if (shownWidth_ == 0) return;
  sink_("\n");
  shownWidth_ = 0;
  // Lets the next update() redraw the line without waiting out the interval.
  lastDrawn_.reset();
}

Progress progressOnStandardError(const std::string& memberName) {
  std::string name = memberName;
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  // Stays empty when sysopTerminal() gives no descriptor, which turns drawing off but leaves a
  // reporter working.
  Progress::Sink sink;
  if (const int terminal = sysopTerminal(); terminal >= 0) {
    sink = [terminal](std::string_view bytes) { writeWithoutWaiting(terminal, bytes); };
  }
  return Progress(displayMemberName(name), sink, monotonicMillis);
}

}  // namespace quorvine::tape
