#pragma once
// What the door watches while the tape software or the protocol driver runs: a termination
// signal, the caller hanging up (a pseudo-terminal's or socket's end, or DCD off on a device
// whose carrier is watched) and, during the restore, the sysop's hot key, each of which ends the
// program at once; and during the restore, when the sysop asked for it, the tape's progress as
// one status line on both screens.

#include <cstddef>
#include <optional>
#include <string_view>

#include "RestoreProgress.h"
#include "include/Door.h"
#include "platform/Clock.h"
#include "platform/ProcessRunner.h"

namespace quorvine {

// Why the door ended a program before it ended by itself.
enum class ProgramCut { none, termination, hangUp, hotKey };

class ProgramWatch : public RunWatch {
 public:
  enum class Kind { restore, transfer };
  ProgramWatch(Door& door, Kind kind);

  int lineHandle() override;
  int keyboardHandle() override;
  bool wantsProgress() const override { return showProgress_; }
  void progress(std::string_view bytes) override;
  bool endNow() override;

  Kind kind() const { return kind_; }
  ProgramCut cut() const { return cut_; }
  // Takes the status line off both screens (CR, blanks, CR), so that what follows is as
  // without it.
  void clearStatus();

 private:
  bool callerGone();
  void showNewest();
  void writeStatus(std::string_view text);

  Door& door_;
  Kind kind_;
  bool showProgress_;
  ProgramCut cut_ = ProgramCut::none;
  ProgressLines lines_;
  std::optional<RestoreStanding> unshown_;
  std::optional<Instant> lastShown_;
  std::size_t shownWidth_ = 0;  // columns of the status line on the screens; 0 when none is
  std::optional<Instant> carrierOffSince_;
};

}  // namespace quorvine
