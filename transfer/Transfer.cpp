#include "Transfer.h"

#include <cassert>

#include "Restore.h"
#include "RestoredCopy.h"
#include "channels/Channels.h"
#include "channels/ScreenLines.h"
#include "include/ErrorNumbers.h"
#include "include/Text.h"
#include "log/ActivityLog.h"
#include "platform/Platform.h"

namespace quorvine {

namespace {

constexpr std::string_view kEnter = "\r";

// The protocol part of the driver's command line; Ymodem is dsz's "sb", batch Ymodem.
std::string_view protocolPart(std::string_view protocolKey) {
  if (protocolKey == "z") return "z -r ";
  if (protocolKey == "x") return "x -c ";
  if (protocolKey == "y") return "b -k ";
  raiseError(err::IllegalFunctionCall, "no transfer protocol chosen");
}

void writeStartOrAbortPrompt(Door& door, Channel channel) {
  auto& channels = door.channels;
  const auto& colours = door.colours;
  callerTextAt(channels, channel, 10, colours.green, door.state.fileName);
  putItems(channels, channel, {colours.blue, " has been restored for downloading..."});
  channels.endLine(channel);
  promptAt(channels, channel, 10,
           {"Press <", colours.red, "C", colours.blue, "> to start the download, <", colours.red,
            "Q", colours.blue, "> to abort..."});
}

void echoKey(Door& door, Channel channel, std::string_view key) {
  door.channels.echoCallerKey(channel, key);
  door.channels.endLine(channel);
}

// Asks until the caller answers C or Q; returns the answer in capitals.
std::string askStartOrAbort(Door& door) {
  std::string answerKey;
  while (answerKey != "Q" && answerKey != "C") {
    for (Channel channel : kCallerChannels) writeStartOrAbortPrompt(door, channel);
    auto key = timedKeyWait(door);
    if (key != kEnter)
      for (Channel channel : kCallerChannels) echoKey(door, channel, key);
    answerKey = toUpperAscii(key);
  }
  return answerKey;
}

// "Transfer complete, returning to " or "Transfer failed, returning to ", in the same colours.
void writeTransferEnd(Door& door, Channel channel, std::string_view outcome) {
  putItems(door.channels, channel,
           {door.colours.blue, outcome, door.colours.yellow, door.control.shownBbsName(), " ..."});
  door.channels.endLine(channel);
}

// The driver was ended, or ended, while the caller hung up or the BBS asked the door to end:
// the lost carrier for a hang-up, else straight back to the BBS.
[[noreturn]] void endCutTransfer(Door& door, ProgramCut cut) {
  if (cut == ProgramCut::hangUp)
    raiseError(err::DeviceTimeout, "the caller hung up during the transfer");
  door.platform.diagnostics.report("transfer of " + door.restoredCopy->hostPath +
                                   " ended by a termination signal");
  leaveForBbs(door);
}

}  // namespace

// The driver is told the port the caller is on, chosen by the same rule as the modem lines at
// exit: 2 for "COM2:", else 1. A fixed 2 would send a COM1 caller's file down COM2's line.
std::string transferCommand(Door& door, std::string_view copyHostPath) {
  const bool com2 = door.control.commPortIndex() == 1;
  return programPath(door, door.control.driverDir(), "dsz") + (com2 ? " 2" : " 1") +
         " D handshake both s" + std::string(protocolPart(door.state.protocolKey)) +
         shellWord(copyHostPath);
}

void offerTransfer(Door& door) {
  assert(door.restoredCopy && "offered before the restore");
  const RestoredCopy& copy = *door.restoredCopy;
  auto command = transferCommand(door, copy.hostPath);
  door.channels.placeLocalCursor(20, 5);
  if (askStartOrAbort(door) == "Q") deleteRestoredCopy(door);

  // The prompt may have waited minutes: what is sent is what the availability test would
  // offer now, never a link planted meanwhile.
  door.platform.files.checkOfferable(copy.hostPath);
  // The driver's exit status says whether the file went whole: only then is it a download.
  ProgramWatch watch(door, ProgramWatch::Kind::transfer);
  const bool sent = runCommandLine(door, command, watch) == 0;
  {
    // The outcome is logged before a termination or a hang-up that came meanwhile is acted on.
    EventsHeld held(door);
    if (sent)
      logDownloaded(door, door.state.fileName, door.state.protocolKey);
    else
      logDownloadFailed(door, door.state.fileName, door.state.protocolKey);
  }
  if (watch.cut() != ProgramCut::none) endCutTransfer(door, watch.cut());
  const std::string_view outcome =
      sent ? "Transfer complete, returning to " : "Transfer failed, returning to ";
  for (Channel channel : kCallerChannels) writeTransferEnd(door, channel, outcome);
  leaveForBbs(door);
}

}  // namespace quorvine
