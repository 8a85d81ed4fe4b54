#pragma once
// The door's values for the run. Flags are held as the texts "yes" and "no".

#include <string>

namespace quorvine {

struct DoorState {
  std::string controlPath;
  std::string openingControlFile = "no";
  std::string restoredFlag = "no";
  std::string callerName;
  std::string connectSpeed;
  // The speed as the caller-data file gave it, kept when lockedSpeed replaces connectSpeed for
  // the port: the protocol driver times the transfer by the caller's own speed.
  std::string callerSpeed;
  std::string screenMode;
  std::string portSpec;
  std::string protocolKey;
  std::string fileName;
  std::string logStamp;
};

}  // namespace quorvine
