#include "ErrorTrap.h"

#include <cstdint>
#include <exception>
#include <new>
#include <string>

#include "ActivityLog.h"
#include "channels/Channels.h"
#include "channels/ScreenLines.h"
#include "include/ErrorNumbers.h"
#include "include/ProcessEnded.h"
#include "include/Text.h"
#include "platform/Platform.h"

namespace quorvine {

namespace {

constexpr const char* kPathNotFoundText =
    "Path not found to QUORVINE.CTL, correct format = QUORVINE [path]{name}.CTL";
constexpr const char* kControlFileText = " not found, correct format = QUORVINE [path]{name}.CTL";
constexpr const char* kNotAvailableText = " is not available for download!";
constexpr const char* kLostCarrierText = "LOST CARRIER--- Returning to BBS...";

// A failure can come before start-up has opened every channel; a reaction writes to those
// that are open and leaves the others alone.
bool canWrite(Door& door, Channel channel) {
  return door.channels.isOpen(channel);
}

void showPathNotFound(Door& door) {
  door.channels.clearLocalDisplay();
  door.channels.showLocalLine("");
  door.channels.showLocalLine(kPathNotFoundText);
}

void showControlFileMissing(Door& door) {
  door.channels.clearLocalDisplay();
  door.channels.showLocalLine("");
  door.channels.showLocalLine(visibleControlBytes(door.state.controlPath) + kControlFileText);
}

void showNotAvailable(Door& door) {
  Channels& out = door.channels;
  const ColourSet& c = door.colours;
  for (Channel channel : kCallerChannels) {
    if (!canWrite(door, channel)) continue;
    callerTextAt(out, channel, 12, c.green, door.state.fileName);
    putItems(out, channel, {c.blue, kNotAvailableText});
    out.endLine(channel);
  }
  if (canWrite(door, LogFile)) logNotAvailable(door, door.state.fileName);
  for (Channel channel : kCallerChannels) {
    if (!canWrite(door, channel)) continue;
    out.endLine(channel);
    out.endLine(channel);
  }
  std::string prompt = "Press <" + c.red + "Enter" + c.blue + "> to return to ";
  for (Channel channel : kCallerChannels) {
    if (!canWrite(door, channel)) continue;
    lineAt(out, channel, 15, {prompt + c.yellow + door.control.shownBbsName() + " ..."});
  }
  // Untimed: only a key ends it. With no console and no modem, no key can ever come.
  if (door.platform.console.present() || out.isOpen(ModemChannel)) door.flow.waitForKey();
}

void showLostCarrier(Door& door) {
  // Not to the modem: a line that stays down would fail this reaction too.
  if (canWrite(door, LocalScreen)) {
    door.channels.putText(LocalScreen, kLostCarrierText);
    door.channels.endLine(LocalScreen);
  }
  if (canWrite(door, LogFile)) logLostCarrier(door);
}

void showOtherError(Door& door, int errorNumber) {
  Channels& out = door.channels;
  auto code = static_cast<int16_t>(errorNumber);
  for (Channel channel : kCallerChannels) {
    if (!canWrite(door, channel)) continue;
    out.putText(channel, "ERROR ");
    out.putNumber(channel, code);
    out.putText(channel, " Returning to ");
    out.putText(channel, door.colours.yellow);
    out.putText(channel, door.control.shownBbsName());
    out.putText(channel, " ...");
    out.endLine(channel);
  }
  if (canWrite(door, LogFile)) logOtherError(door, code);
}

void react(Door& door, int errorNumber) {
  switch (errorNumber) {
    case err::PathNotFound:
    case err::PathFileAccessError:
      showPathNotFound(door);
      return;
    case err::FileNotFound:
      door.channels.placeLocalCursor(20, 5);
      if (door.state.openingControlFile == "yes")
        showControlFileMissing(door);
      else
        showNotAvailable(door);
      return;
    case err::DeviceTimeout:
      showLostCarrier(door);
      return;
    default:
      showOtherError(door, errorNumber);
  }
}

// One line for the sysop with what the screens leave out: the file or device and the system's
// reason. It is written for every failure, since the reaction may have no channel to show even
// its number on (no console, the modem not yet open, a stdio line).
void reportFailure(Door& door, int errorNumber, std::string_view detail,
                   std::string_view context = {}) {
  std::string line = "error " + std::to_string(errorNumber) + " (" +
                     std::string(standardErrorText(errorNumber)) + ")";
  if (!context.empty()) line += " " + std::string(context);
  if (!detail.empty()) line += ": " + visibleControlBytes(detail);
  door.platform.diagnostics.report(line);
}

// A second failure while the trap handles the first: its standard text for the sysop, the
// channels closed as far as they will close, and the end; the modem lines are not raised.
[[noreturn]] void endAfterFailureInTrap(Door& door, int errorNumber, std::string_view detail,
                                        int firstNumber) {
  reportFailure(door, errorNumber, detail, "while handling error " + std::to_string(firstNumber));
  try {
    door.channels.showLocalLine(standardErrorText(errorNumber));
  } catch (const DoorError&) {
  }
  // closeAllChannels closes every channel before it reports the first failure.
  try {
    door.channels.closeAllChannels();
  } catch (const DoorError&) {
  }
  endProcess(0);
}

}  // namespace

void armErrorTrap(Door& door) {
  door.inTrap = false;
}

void errorTrap(Door& door, int errorNumber, std::string_view detail) {
  door.inTrap = true;
  reportFailure(door, errorNumber, detail);
  // The wait that armed the timeout, if any, has been abandoned with the failed step.
  door.flow.stopKeyTimer();
  try {
    react(door, errorNumber);
  } catch (const DoorError& failure) {
    endAfterFailureInTrap(door, failure.number(), failure.detail(), errorNumber);
  } catch (const std::bad_alloc&) {
    endAfterFailureInTrap(door, err::OutOfMemory, "memory exhausted", errorNumber);
  }
  door.inTrap = false;
  try {
    door.flow.returnToBbs();
  } catch (const DoorError& failure) {
    // The hand-over is done: a failure while closing is a new failure of its own.
    errorTrap(door, failure.number(), failure.detail());
  } catch (const std::bad_alloc&) {
    errorTrap(door, err::OutOfMemory, "memory exhausted");
  }
  // Not every compiler carries [[noreturn]] through the flow's virtual returnToBbs.
  std::terminate();
}

}  // namespace quorvine
