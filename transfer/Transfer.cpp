#include "Transfer.h"

#include "Restore.h"
#include "channels/Channels.h"
#include "include/ErrorNumbers.h"
#include "include/Text.h"
#include "log/ActivityLog.h"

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
  channels.tabTo(channel, 10);
  channels.putText(channel, colours.green);
  channels.putCallerText(channel, door.state.fileName);
  channels.putText(channel, colours.blue);
  channels.putText(channel, " has been restored for downloading...");
  channels.endLine(channel);
  channels.tabTo(channel, 10);
  for (auto item :
       {std::string_view("Press <"), std::string_view(colours.red), std::string_view("C"),
        std::string_view(colours.blue), std::string_view("> to start the download, <"),
        std::string_view(colours.red), std::string_view("Q"), std::string_view(colours.blue),
        std::string_view("> to abort...")})
    channels.putText(channel, item);
}

void echoKey(Door& door, Channel channel, std::string_view key) {
  door.channels.putCallerText(channel, key);
  door.channels.endLine(channel);
}

// Asks until the caller answers C or Q; returns the answer in capitals.
std::string askStartOrAbort(Door& door) {
  std::string answerKey;
  while (answerKey != "Q" && answerKey != "C") {
    writeStartOrAbortPrompt(door, LocalScreen);
    writeStartOrAbortPrompt(door, ModemChannel);
    door.flow.startKeyTimer();
    auto key = door.flow.waitForKey();
    door.flow.stopKeyTimer();
    if (key != kEnter) {
      echoKey(door, LocalScreen, key);
      echoKey(door, ModemChannel, key);
    }
    answerKey = toUpperAscii(key);
  }
  return answerKey;
}

void writeTransferComplete(Door& door, Channel channel) {
  auto& channels = door.channels;
  channels.putText(channel, door.colours.blue);
  channels.putText(channel, "Transfer complete, returning to ");
  channels.putText(channel, door.colours.yellow);
  channels.putText(channel, door.control.bbsName());
  channels.putText(channel, " ...");
  channels.endLine(channel);
}

}  // namespace

// The driver is told the port the caller is on, chosen by the same rule as the modem lines at
// exit: 2 for "COM2:", else 1. A fixed 2 would send a COM1 caller's file down COM2's line.
std::string transferCommand(const Door& door) {
  const bool com2 = toUpperAscii(door.control.commPort()) == "COM2:";
  return door.control.driverDir() + (com2 ? "dsz 2" : "dsz 1") + " D handshake both s" +
         std::string(protocolPart(door.state.protocolKey)) + restoredCopyPath(door);
}

void offerTransfer(Door& door) {
  auto command = transferCommand(door);
  door.channels.placeLocalCursor(20, 5);
  if (askStartOrAbort(door) == "Q") deleteRestoredCopy(door);

  // Every return of the driver counts as a completed transfer; its outcome is not examined.
  runCommandLine(door, command);
  logDownloaded(door, door.state.fileName, door.state.protocolKey);
  writeTransferComplete(door, LocalScreen);
  writeTransferComplete(door, ModemChannel);
  leaveForBbs(door);
}

}  // namespace quorvine
