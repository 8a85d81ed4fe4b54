#pragma once
// A door that has reached the restore: channels open, a file name and protocol chosen, and a
// tape command that leaves the copy in downloadDir unless told otherwise. Its directories are
// host paths, as they stand in the command lines unchanged.

#include <memory>
#include <string>

#include "include/ErrorNumbers.h"
#include "include/ProcessEnded.h"
#include "tests/unit/config/DoorRig.h"
#include "transfer/RestoredCopy.h"

namespace quorvine::testing {

inline ControlFields hostFields() {
  ControlFields fields;
  fields.downloadDir = "/srv/dl/";
  fields.driverDir = "/opt/dsz/";
  fields.tapeDir = "/opt/tape/";
  return fields;
}

class TransferRig : public DoorRig {
 public:
  explicit TransferRig(const ControlFields& fields = hostFields(), bool ansi = false) {
    fp.files.directories.insert("/srv/dl");
    openChannels(fields);
    if (ansi)
      door.colours = {"\x1b[0;1;31;40m", "\x1b[0;1;33;40m", "\x1b[0;1;34;40m", "\x1b[0;1;32;40m",
                      "\x1b[5m"};
    door.state.fileName = "GAME.ZIP";
    door.state.protocolKey = "z";
    fp.processes.onRun = [this](std::string_view line) {
      if (tapeLeavesCopy && line.find("tape restore") != std::string_view::npos)
        fp.files.put(fp.files.hostPath(copyPath()), "restored bytes");
    };
  }

  std::string copyPath() const { return door.control.downloadDir() + door.state.fileName; }

  // The door as the restore leaves it for the transfer prompt: the copy restored and held.
  void copyRestored() {
    auto copy = std::make_shared<RestoredCopy>();
    copy->hostPath = copyPath();
    copy->hold = fp.files.holdCopy(copy->hostPath);
    fp.files.put(copy->hostPath, "copy");
    copy->found = fp.files.identify(copy->hostPath);
    copy->restoreRan = copy->restoreWrote = true;
    door.restoredCopy = copy;
    door.state.restoredFlag = "yes";
  }

  // Runs a routine that ends the run; the error number it raised, or 0 when it ended normally.
  template <typename Routine>
  int end(Routine routine) {
    try {
      routine(door);
    } catch (const ProcessEnded&) {
      return 0;
    } catch (const DoorError& e) {
      return e.number();
    }
    ADD_FAILURE() << "the routine returned";
    return -1;
  }

  bool tapeLeavesCopy = true;
};

}  // namespace quorvine::testing
