#pragma once
// A door that has reached the restore: channels open, a file name and protocol chosen, and a
// tape command that leaves the copy in downloadDir unless told otherwise.

#include <string>

#include "include/ErrorNumbers.h"
#include "include/ProcessEnded.h"
#include "tests/unit/config/DoorRig.h"

namespace quorvine::testing {

class TransferRig : public DoorRig {
 public:
  explicit TransferRig(const ControlFields& fields = {}, bool ansi = false) {
    openChannels(fields);
    if (ansi)
      door.colours = {"\x1b[0;1;31;40m", "\x1b[0;1;33;40m", "\x1b[0;1;34;40m", "\x1b[0;1;32;40m",
                      "\x1b[5m"};
    door.state.fileName = "GAME.ZIP";
    door.state.protocolKey = "z";
    fp.processes.onRun = [this](std::string_view line) {
      if (tapeLeavesCopy && line.find("tape restore") != std::string_view::npos)
        fp.files.files[copyPath()] = "restored bytes";
    };
  }

  std::string copyPath() const { return door.control.downloadDir() + door.state.fileName; }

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
