#pragma once
// The hold on a restored copy's name, as open-file-description locks (fcntl F_OFD_SETLK) on a
// lock file of the door's own. The lock is never taken on the copy itself, which any account
// that can read it could lock to hold a node.
//
// One lock file stands for the name in every letter case: it lives in the lock directory
// ($QUORVINE_LOCK_DIR, else /var/lock), named after the copy's directory (device and inode, so
// that every spelling of it agrees) and the copy's name in small letters. Where that directory
// cannot be written, it lies beside the copy as ".name,quorvine-lock", a name no caller can ask
// for, since the name check refuses the comma. It is created 0600 and opened without following
// a symbolic link. Its byte 0 is the hold: shared while a node offers and sends the copy,
// exclusive for the deletion, which never waits for it. Its byte 1 is taken for the moment in
// which a node settles the copy's spelling; the file's text is the spelling chosen, so that a
// node asking for GAME.ZIP while another restores game.zip restores to the same name.
//
// A lock file that nobody holds is removed: by the last holder as it goes, and by every hold
// as it goes, for all of the door's lock files in the lock directory and beside the copy that
// nobody holds any longer (those of a door that was killed outright, or of two that went at
// the same moment). A node that opens one while it is removed sees that the name no longer
// leads to what it opened and opens the name again.

#include <memory>
#include <string>

#include "PosixOwnedFd.h"
#include "platform/FileSystem.h"

namespace quorvine {

class PosixCopyHold : public CopyHold {
 public:
  // The shared hold on `copyHostPath`'s name, after a short wait for a node that is deleting
  // the copy or settling its spelling at that moment; nothing when no lock file can be had or
  // the wait runs out.
  static std::unique_ptr<PosixCopyHold> take(const std::string& copyHostPath);
  // The lock file's path in the lock directory.
  static std::string lockPathIn(const std::string& lockDirectory, const std::string& copyHostPath);
  // Removes the door's lock files in `directory` that nobody holds; the lock directory's
  // ("quorvine-copy,...") or those beside copies (".name,quorvine-lock"). Only files of this
  // account with one link are touched.
  static void removeUnheldLockFiles(const std::string& directory);

  ~PosixCopyHold() override;
  std::string copyPath() const override { return copyPath_; }
  bool takeExclusive() override;

  const std::string& lockPath() const { return lockPath_; }

 private:
  PosixCopyHold(OwnedFd file, std::string lockPath, std::string copyPath);

  OwnedFd file_;
  std::string lockPath_;
  std::string copyPath_;
  bool exclusive_ = false;
};

}  // namespace quorvine
