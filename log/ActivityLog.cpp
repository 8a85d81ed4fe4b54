#include "ActivityLog.h"

#include "channels/Channels.h"
#include "channels/ScreenLines.h"
#include "include/Text.h"

namespace quorvine {

namespace {

constexpr std::string_view kSeparator =
    "-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=";

void writeLine(Door& door, Items items) {
  putItems(door.channels, LogFile, items);
  door.channels.endLine(LogFile);
}

// One entry: marker, a fresh stamp, then the event's items.
void writeEntry(Door& door, std::string_view marker, Items items) {
  buildLogStamp(door);
  door.channels.putText(LogFile, marker);
  door.channels.putText(LogFile, door.state.logStamp);
  writeLine(door, items);
}

}  // namespace

void logCallerStart(Door& door, std::string_view callerName, std::string_view connectSpeed) {
  // The clock is read now; its reading becomes the stamp's text when the group is written, so
  // that the time zone, read at the first conversion, is not read before the caller's banner.
  const WallReading reading = door.platform.clock.wallReading();
  const Clock& clock = door.platform.clock;
  auto putStamp = [&] {
    door.channels.putTextLater(LogFile, kLogStampWidth, [&clock, reading] {
      return logStampText(clock.localTimeAt(reading));
    });
  };
  writeLine(door, {kSeparator});
  writeLine(door, {});
  door.channels.putText(LogFile, "@#");
  putStamp();
  writeLine(door, {"  Caller ", visibleControlBytes(callerName)});
  // The speed comes from the same BBS-written file as the name, so it is made visible too.
  door.channels.putText(LogFile, "# ");
  putStamp();
  writeLine(door, {"  calling at ", visibleControlBytes(connectSpeed), " baud."});
}

void logUnsupportedBbsType(Door& door) {
  writeEntry(door, "# ", {" Unknown user data for BBS"});
}

void logNotAvailable(Door& door, std::string_view fileName) {
  // The temporary string lives until the call ends, so the view in the list stays valid. A line
  // feed in the name is written as "^J".
  writeEntry(door, "@ ", {" Tried to download ", visibleControlBytes(fileName), "!"});
}

void logDownloaded(Door& door, std::string_view fileName, std::string_view protocolKey) {
  writeEntry(door, "! ",
             {"  Downloaded ", visibleControlBytes(fileName), " via ", protocolKey, "-modem."});
}

void logDownloadFailed(Door& door, std::string_view fileName, std::string_view protocolKey) {
  writeEntry(
      door, "* ",
      {"  Download of ", visibleControlBytes(fileName), " via ", protocolKey, "-modem failed."});
}

void logLostCarrier(Door& door) {
  writeEntry(door, "* ", {"  LOST CARRIER--- Returning to BBS..."});
}

void logOtherError(Door& door, int16_t errorCode) {
  // Spelled out instead of using writeEntry because the code goes through putNumber, which a list
  // of texts cannot carry.
  buildLogStamp(door);
  door.channels.putText(LogFile, "* ");
  door.channels.putText(LogFile, door.state.logStamp);
  door.channels.putText(LogFile, " Unknown ERROR ");
  door.channels.putNumber(LogFile, errorCode);
  writeLine(door, {", Returning to BBS..."});
}

void logKeyboardTimeout(Door& door) {
  writeEntry(door, "@ ", {" ", "Keyboard timeout...  Returning to BBS..."});
}

}  // namespace quorvine
