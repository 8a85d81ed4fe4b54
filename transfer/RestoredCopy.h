#pragma once
// The copy that this run's restore is to leave in downloadDir. Its host path is resolved once,
// before the restore, and the restore, the availability test, the transfer and the deletion all
// use it. The copy belongs to this call only when this run's restore wrote it: a file that was
// there before (an earlier caller's copy, a sysop's file of the same name) is offered, but never
// deleted.

#include <memory>
#include <optional>
#include <string>

#include "platform/FileSystem.h"

namespace quorvine {

struct RestoredCopy {
  std::string hostPath;
  std::optional<CopyIdentity> before;  // what the name held before the restore ran
  std::optional<CopyIdentity> found;   // what the availability test found there
  // Keeps the other nodes from deleting the copy while this one offers and sends it; none when
  // no hold could be had.
  std::unique_ptr<CopyHold> hold;

  bool restoredThisRun() const { return found && found != before; }
};

}  // namespace quorvine
