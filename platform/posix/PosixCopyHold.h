#pragma once
// The hold on a restored copy's name, as an open-file-description lock (fcntl F_OFD_SETLK) on a
// lock file of the door's own: shared while a node offers and sends the copy, exclusive for the
// deletion, which never waits for it. The lock is never taken on the copy itself, which any
// account that can read it could lock to hold a node.
//
// The lock file lives in the lock directory ($QUORVINE_LOCK_DIR, else /var/lock), named after
// the copy's directory (device and inode, so that every spelling of it agrees) and the copy's
// name. Where that directory cannot be written, it lies beside the copy as ".NAME,quorvine-lock",
// a name no caller can ask for, since the name check refuses the comma. It is created 0600 and
// opened without following a symbolic link; the last holder to go removes it.

#include <memory>
#include <string>

#include "PosixOwnedFd.h"
#include "platform/FileSystem.h"

namespace quorvine {

class PosixCopyHold : public CopyHold {
 public:
  // The shared hold on `copyHostPath`'s name, after a short wait for a node that is deleting
  // the copy at that moment; nothing when no lock file can be had or the wait runs out.
  static std::unique_ptr<PosixCopyHold> take(const std::string& copyHostPath);
  // The lock file's path in the lock directory.
  static std::string lockPathIn(const std::string& lockDirectory, const std::string& copyHostPath);

  ~PosixCopyHold() override;
  bool takeExclusive() override;

  const std::string& lockPath() const { return lockPath_; }

 private:
  PosixCopyHold(OwnedFd file, std::string lockPath);

  OwnedFd file_;
  std::string lockPath_;
  bool exclusive_ = false;
};

}  // namespace quorvine
