#include "StartUp.h"

#include "CallerData.h"
#include "Colours.h"
#include "channels/Channels.h"
#include "include/Text.h"
#include "log/ActivityLog.h"
#include "platform/Platform.h"

namespace quorvine {

namespace {

constexpr std::string_view kDefaultControlPath = "QUORVINE.CTL";
constexpr std::string_view kLogName = "quorvine.log";
constexpr std::string_view kUnknownBbsType = "Unknown user data for BBS";

[[noreturn]] void endForUnknownBbsType(Door& door) {
  // Where the BBS runs the door without a console, only the sysop's report can say why.
  door.platform.diagnostics.report(
      "bbsType \"" + visibleControlBytes(door.control.bbsType()) + "\" in " +
      visibleControlBytes(door.state.controlPath) +
      " names no caller-data format (OPUS, WILDCAT, RBBS, DOORSYS, DOOR32)");
  door.channels.showLocalLine(kUnknownBbsType);
  logUnsupportedBbsType(door);
  leaveForBbs(door);
}

// A logDir is a prefix: without its separator the log lands beside the directory meant, or
// nowhere, and the sysop would look for it in vain.
void checkLogDirectoryEnd(Door& door) {
  const std::string logDir = door.control.logDir();
  if (logDir.empty() || logDir.back() == '/' || logDir.back() == '\\') return;
  door.platform.diagnostics.report("logDir \"" + visibleControlBytes(logDir) + "\" in " +
                                   visibleControlBytes(door.state.controlPath) +
                                   " does not end in /: the log is " + visibleControlBytes(logDir) +
                                   std::string(kLogName) + " -- add the trailing /");
}

}  // namespace

std::string controlPathFromTail(std::string_view commandTail) {
  auto end = commandTail.find('\r');
  if (end != std::string_view::npos) commandTail = commandTail.substr(0, end);
  size_t start = 0;
  while (start < commandTail.size() && commandTail[start] == ' ') ++start;
  return toUpperAscii(commandTail.substr(start));
}

std::string portSpeed(const ControlRecord& control, std::string_view callerSpeed) {
  auto locked = toUpperAscii(control.lockedSpeed());
  return locked == "NO" ? std::string(callerSpeed) : locked;
}

std::string buildPortSpec(const ControlRecord& control, std::string_view speed) {
  return control.commPort() + std::string(speed) + "," + control.commParams();
}

void startUp(Door& door) {
  auto& state = door.state;
  auto& files = door.platform.files;
  // Every step is a step boundary: a hot key pressed during start-up ends the door there.
  auto step = [&door] { door.flow.checkEvents(); };

  step();
  state.controlPath = controlPathFromTail(door.platform.commandTail);
  step();
  state.openingControlFile = "yes";
  step();
  if (state.controlPath.empty()) state.controlPath = kDefaultControlPath;
  door.platform.diagnostics.identifyCall(state.controlPath, "");
  step();
  state.restoredFlag = "no";
  step();
  files.checkReadable(state.controlPath);  // the door never creates its control file
  step();
  auto record = files.readFile(state.controlPath, ControlRecord::kSize);
  step();
  state.openingControlFile = "no";
  step();
  door.control.load(record);
  // From here on the sysop's reports can go to the error file in the log directory.
  door.platform.diagnostics.useLogDirectory(door.control.logDir());
  checkLogDirectoryEnd(door);
  // The local console learns now whether it is the caller's line (a port set to stdio).
  if (auto port = door.control.commPortIndex()) door.platform.serial.callerPortNamed(*port);

  step();
  door.channels.openLocalScreen();
  step();
  door.channels.openLogFile(door.control.logDir() + std::string(kLogName));
  step();
  if (!readCallerData(door)) endForUnknownBbsType(door);
  state.callerSpeed = state.connectSpeed;
  step();
  chooseColours(door);
  step();
  state.callerName = trimTrailingSpaces(state.callerName);
  door.platform.diagnostics.identifyCall(state.controlPath, state.callerName);
  step();
  logCallerStart(door, state.callerName, state.connectSpeed);
  step();
  // The log has shown the caller's own speed; only the port uses the locked one.
  state.connectSpeed = portSpeed(door.control, state.connectSpeed);
  state.portSpec = buildPortSpec(door.control, state.connectSpeed);
  door.channels.openModemChannel(state.portSpec);
}

}  // namespace quorvine
