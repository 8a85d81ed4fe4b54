/*
 * Builds the file name key by key directly in door.state.fileName, echoing to both sides, until
 * Enter accepts it or a wildcard refuses it.
 */
#include "FileNameEditor.h"

#include <string>

#include "CallerKeys.h"
#include "KeyWait.h"
#include "channels/Channels.h"
#include "channels/ScreenLines.h"
#include "include/Text.h"

namespace quorvine {

namespace {

constexpr const char* kEnter = "\r";

void eraseLastCharacter(Door& door) {
  // Steps back, overwrites the character with a blank and steps back again.
  for (Channel channel : kCallerChannels) door.channels.echoCallerKey(channel, "\b \b");
}

void reportWildcard(Door& door, const std::string& key) {
  for (Channel channel : kCallerChannels)
    lineAt(door.channels, channel, 10,
           {"You can not download a file with character ", key, " in it."});
}

}  // namespace

FileNameResult readFileName(Door& door) {
  std::string& name = door.state.fileName;
  for (;;) {
    std::string key = timedKeyWait(door);
    if (isBackspace(key)) {
      // With nothing typed, a backspace is ignored, so it cannot rub out the prompt.
      if (!name.empty()) {
        name.pop_back();
        eraseLastCharacter(door);
      }
      continue;
    }
    // Tested before the echo and the append, so the wildcard never enters the name.
    if (key == "*" || key == "?") {
      reportWildcard(door, key);
      return FileNameResult::Refused;
    }
    for (Channel channel : kCallerChannels) door.channels.echoCallerKey(channel, key);
    if (key == kEnter) {
      name = trimBlanks(name);  // blanks before and after the name are not part of it
      return FileNameResult::Accepted;
    }
    name += key;
  }
}

}  // namespace quorvine
