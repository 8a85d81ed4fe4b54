#pragma once
// The copy of the asked name that the call offers from downloadDir. Its host path is settled
// once, before the restore, and the restore, the availability test, the transfer and the
// deletion all use it. The restore runs only when nothing is under that name: a file that is
// there (a sysop's own, an earlier caller's copy, one another node restored) is offered as it
// is and never written over or deleted. The copy belongs to this call only when this run's
// restore wrote it.

#include <memory>
#include <optional>
#include <string>

#include "platform/FileSystem.h"

namespace quorvine {

struct RestoredCopy {
  std::string hostPath;
  std::optional<CopyIdentity> found;  // what the availability test found there
  bool restoreRan = false;            // nothing was under the name, so the restore ran
  // The restore did not report that it put nothing in place: it succeeded, or a signal ended it.
  // A restore that found the name taken when it was done (another node's copy, a file put there
  // meanwhile) leaves that file and fails.
  bool restoreWrote = false;
  // Keeps the other nodes from deleting the copy while this one offers and sends it; none when
  // no hold could be had.
  std::unique_ptr<CopyHold> hold;

  bool restoredThisRun() const { return found && restoreWrote; }
};

}  // namespace quorvine
