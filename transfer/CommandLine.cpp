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
  const bool portHandedOver = port.isOpen();
  // Each hand-over is undone whatever happens after it: the port even when the console cannot
  // be handed over or taken back, both whatever the interpreter did.
  if (portHandedOver) port.suspendModem();
  try {
    console.suspend();
    try {
      door.platform.processes.run(commandLine);
    } catch (...) {
      console.resume();
      throw;
    }
    console.resume();
  } catch (...) {
    if (portHandedOver) port.resumeModem();
    throw;
  }
  if (portHandedOver) port.resumeModem();
}

}  // namespace quorvine
