#include "FileNameEditor.h"

#include <string>

#include "CallerKeys.h"
#include "KeyWait.h"
#include "channels/Channels.h"
#include "include/Text.h"

namespace quorvine {

namespace {

constexpr const char* kEnter = "\r";

void eraseLastCharacter(Door& door) {
  for (Channel channel : {LocalScreen, ModemChannel}) door.channels.echoCallerKey(channel, "\b \b");
}

void reportWildcard(Door& door, const std::string& key) {
  for (Channel channel : {LocalScreen, ModemChannel}) {
    door.channels.tabTo(channel, 10);
    door.channels.putText(channel, "You can not download a file with character ");
    door.channels.putText(channel, key);
    door.channels.putText(channel, " in it.");
    door.channels.endLine(channel);
  }
}

}  // namespace

FileNameResult readFileName(Door& door) {
  std::string& name = door.state.fileName;
  for (;;) {
    std::string key = timedKeyWait(door);
    if (isBackspace(key)) {
      if (!name.empty()) {
        name.pop_back();
        eraseLastCharacter(door);
      }
      continue;
    }
    if (key == "*" || key == "?") {
      reportWildcard(door, key);
      return FileNameResult::Refused;
    }
    for (Channel channel : {LocalScreen, ModemChannel}) door.channels.echoCallerKey(channel, key);
    if (key == kEnter) {
      name = trimBlanks(name);  // blanks before and after the name are not part of it
      return FileNameResult::Accepted;
    }
    name += key;
  }
}

}  // namespace quorvine
