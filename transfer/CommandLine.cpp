#include "Restore.h"
#include "channels/Channels.h"
#include "include/ErrorNumbers.h"
#include "platform/Platform.h"

namespace quorvine {

void runCommandLine(Door& door, std::string_view commandLine) {
  if (commandLine.size() > kMaxCommandLine)
    raiseError(err::IllegalFunctionCall, "command line longer than 124 characters");
  door.flow.checkEvents();

  auto& port = door.channels.serialPort();
  auto& console = door.platform.console;
  bool portHandedOver = port.isOpen();
  if (portHandedOver) port.suspendModem();
  console.suspend();
  // The port and the console come back whatever the interpreter did.
  try {
    door.platform.processes.run(commandLine);
  } catch (...) {
    console.resume();
    if (portHandedOver) port.resumeModem();
    throw;
  }
  console.resume();
  if (portHandedOver) port.resumeModem();
}

}  // namespace quorvine
