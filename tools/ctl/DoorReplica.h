#pragma once
// The door's own start-up pieces, run outside a call so that a check sees what the door would
// see: its caller-data readers and the command lines it builds, on a Door whose platform has the
// real file system and device table, and nothing that would take over a terminal, a signal or a
// device.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "include/ControlRecord.h"

namespace quorvine::ctl {

struct CallerFacts {
  std::string name;
  std::string speed;  // as the caller-data file gives it
  bool ansi = false;
};

class DoorReplica {
 public:
  explicit DoorReplica(const ControlRecord& control);
  ~DoorReplica();
  DoorReplica(const DoorReplica&) = delete;
  DoorReplica& operator=(const DoorReplica&) = delete;

  // Runs the reader that bbsType names, as start-up runs it. Raises DoorError where the door
  // would; nothing when bbsType names no reader.
  std::optional<CallerFacts> readCallerData();
  // The restore's and the protocol driver's command lines for a caller who asks for `fileName`
  // (protocol key z, x or y).
  std::string restoreLine(const std::string& fileName);
  std::string transferLine(const std::string& fileName, const std::string& protocolKey);
  // The device table's entry for port 0 (COM1) or 1 (COM2), as the door's environment gives it.
  std::string deviceName(int portIndex) const;
  // What the door told the sysop (its diagnostics) while doing any of the above.
  const std::vector<std::string>& reports() const;

 private:
  std::string copyHostPath();

  struct Parts;
  std::unique_ptr<Parts> parts_;
};

}  // namespace quorvine::ctl
