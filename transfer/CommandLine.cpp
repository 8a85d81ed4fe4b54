#include "CommandLine.h"

#include "channels/Channels.h"
#include "channels/SerialPort.h"
#include "include/ErrorNumbers.h"
#include "platform/Platform.h"

namespace quorvine {

namespace {

bool isShellSafe(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' ||
         c == '.' || c == '_' || c == '-' || c == '+' || c == '@' || c == ':';
}

}  // namespace

std::string shellWord(std::string_view hostPath) {
  // An empty path counts as unsafe and becomes '', so it still occupies an argument position.
  bool safe = !hostPath.empty();
  for (char c : hostPath) safe = safe && isShellSafe(c);
  if (safe) return std::string(hostPath);
  std::string word = "'";
  for (char c : hostPath) {
    if (c == '\'')
      word += "'\\''";
    else
      word += c;
  }
  return word + "'";
}

std::string programPath(Door& door, std::string_view prefix, std::string_view program) {
  if (prefix.empty()) return std::string(program);
  return shellWord(door.platform.files.hostPath(std::string(prefix) + std::string(program)));
}

Environment commandEnvironment(const Door& door) {
  const DoorState& state = door.state;
  const std::string& speed = state.callerSpeed.empty() ? state.connectSpeed : state.callerSpeed;
  Environment environment;
  if (!speed.empty()) environment.push_back({"QUORVINE_CALLER_SPEED", speed});
  return environment;
}

namespace {

// The restore's program keeps neither the line nor the console: the door shows the status line
// on both and reads the hot key meanwhile.
int runKeepingLineAndConsole(Door& door, std::string_view commandLine,
                             const Environment& environment, ProgramWatch& watch) {
  door.channels.serialPort().flushOutput();
  door.platform.console.flushOutput();
  int status = 0;
  {
    EventsHeld running(door);
    status = door.platform.processes.run(commandLine, environment, &watch);
  }
  // What the caller typed meanwhile answers nothing, as after a hand-over of the line.
  door.channels.serialPort().discardInput();
  return status;
}

int runHandingOver(Door& door, std::string_view commandLine, const Environment& environment,
                   ProgramWatch& watch) {
  auto& port = door.channels.serialPort();
  auto& console = door.platform.console;
  const bool portHandedOver = port.isOpen();
  int status = 0;
  // Each hand-over is undone whatever happens after it: the port even when the console cannot
  // be handed over or taken back, both whatever the interpreter did.
  if (portHandedOver) port.suspendModem();
  try {
    console.suspend();
    try {
      EventsHeld running(door);
      status = door.platform.processes.run(commandLine, environment, &watch);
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
  return status;
}

}  // namespace

int runCommandLine(Door& door, std::string_view commandLine, ProgramWatch& watch) {
  if (commandLine.size() > kMaxCommandLine)
    raiseError(err::IllegalFunctionCall, "command line longer than 124 characters");
  door.flow.checkEvents();
  const Environment environment = commandEnvironment(door);
  if (watch.kind() == ProgramWatch::Kind::restore)
    return runKeepingLineAndConsole(door, commandLine, environment, watch);
  return runHandingOver(door, commandLine, environment, watch);
}

}  // namespace quorvine
