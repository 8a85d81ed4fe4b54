/*
 * Takes the caller from the introduction to a confirmed file name, one question after another.
 * Each question loops: it writes its text to every channel in kCallerChannels, waits through
 * timedKeyWait, and asks again when the key is no answer. Results travel in door.state:
 * askProtocol leaves protocolKey there and askFileName leaves fileName, which askConfirmation then
 * shows, so the name must be read before it is confirmed. Quitting or a keyboard timeout gives the
 * calling code no result to test, since both end the run from inside the question.
 */
#include "Dialogs.h"

#include <string>

#include "Exit.h"
#include "FileNameEditor.h"
#include "KeyWait.h"
#include "channels/ScreenLines.h"
#include "include/CallerFileName.h"
#include "include/Text.h"

namespace quorvine {

namespace {

// The doubled blanks pad the full lines to 34 characters for an even right edge; a reworded line
// has to be padded again.
constexpr std::string_view kIntroduction[] = {
    "This is the Reelfetch Program.",
    "To  use  this program,  download a",
    "file called TAPELIST.LST from this",
    "or the  General File Area,  by the",
    "way, you can display  the files in",
    "the General File Area since  it is",
    "a text file.",
};

constexpr std::string_view kDelayNotice[] = {
    "Now  that I  see that  you wish to continue",
    "you  need  to know that when  you  download",
    "from tape, there will be a 3-5 minute delay",
    "before the actual download process starts.",
};

constexpr const char* kEnter = "\r";

// The key as the caller typed it, on both sides, each followed by a line end.
void echoWithLineEnd(Door& door, const std::string& key) {
  for (Channel channel : kCallerChannels) {
    door.channels.echoCallerKey(channel, key);
    door.channels.endLine(channel);
  }
}

void writeContinueQuestion(Door& door, Channel channel) {
  const ColourSet& c = door.colours;
  lineAt(door.channels, channel, 10,
         {"Do you wish to continue?   ", c.red, "Y", c.blue, ")es  ", c.red, "N", c.blue, ")o"});
  door.channels.endLine(channel);
  promptAt(door.channels, channel, 10, {"Select: "});
}

void writeProtocolMenu(Door& door, Channel channel) {
  const ColourSet& c = door.colours;
  Channels& out = door.channels;
  lineAt(out, channel, 15, {"Enter the Download Protocol"});
  out.endLine(channel);
  lineAt(out, channel, 15, {c.red, "      Z", c.blue, ")modem"});
  lineAt(out, channel, 15, {c.red, "      X", c.blue, ")modem"});
  lineAt(out, channel, 15, {c.red, "      Y", c.blue, ")modem"});
  lineAt(out, channel, 15, {c.red, "      Q", c.blue, ")uit"});
  out.endLine(channel);
  promptAt(out, channel, 15, {"Select: "});
}

void writeConfirmationQuestion(Door& door, Channel channel) {
  const ColourSet& c = door.colours;
  Channels& out = door.channels;
  out.endLine(channel);
  callerTextAt(out, channel, 5, c.green, door.state.fileName);
  putItems(out, channel,
           {c.blue, " is the file you wish to download, correct?  {", c.red, "Y", c.blue, ")es or ",
            c.red, "N", c.blue, ")o}"});
}

// Expects the key already in lower case. "q" counts as an answer here, though askProtocol leaves
// the run before testing it again.
bool isProtocolAnswer(const std::string& key) {
  return key == "z" || key == "x" || key == "y" || key == "q";
}

}  // namespace

void showIntroduction(Door& door) {
  Channels& out = door.channels;
  emptyLinesEach(out, 3);
  // Only the sysop's screen turns blue here; the caller's stays in the banner's yellow.
  out.putText(LocalScreen, door.colours.blue);
  out.endLine(LocalScreen);
  for (Channel channel : kCallerChannels) {
    for (std::string_view line : kIntroduction) lineAt(out, channel, 15, {line});
    out.endLine(channel);
    out.endLine(channel);
  }
}

void askContinue(Door& door) {
  std::string answer;
  while (answer != "Y" && answer != "N") {
    for (Channel channel : kCallerChannels) writeContinueQuestion(door, channel);
    answer = timedKeyWait(door);
    echoWithLineEnd(door, answer);
    // Folded only after the echo, so a typed "y" is echoed as "y" and then compared as "Y".
    answer = toUpperAscii(answer);
    if (answer == "N") leaveForBbs(door);
  }
}

void showDelayNotice(Door& door) {
  Channels& out = door.channels;
  const ColourSet& c = door.colours;
  carriageReturnLinesEach(out, 10);
  for (Channel channel : kCallerChannels)
    for (std::string_view line : kDelayNotice) lineAt(out, channel, 15, {line});
  carriageReturnLinesEach(out, 3);
  std::string answer;
  while (answer != kEnter) {
    for (Channel channel : kCallerChannels)
      promptAt(out, channel, 10, {"Press <", c.red, "Enter", c.blue, "> to continue..."});
    answer = timedKeyWait(door);
  }
  carriageReturnLinesEach(out, 10);
}

void askProtocol(Door& door) {
  // A reference into the shared state, so the last key read stays there for later steps. The loop
  // tests it before asking: a "z", "x" or "y" already present on entry would skip the menu.
  std::string& key = door.state.protocolKey;
  while (!isProtocolAnswer(key)) {
    for (Channel channel : kCallerChannels) writeProtocolMenu(door, channel);
    key = timedKeyWait(door);
    echoWithLineEnd(door, key);
    key = toLowerAscii(key);
    if (key == "q") leaveForBbs(door);
    for (Channel channel : kCallerChannels) {
      door.channels.endLine(channel);
      door.channels.endLine(channel);
    }
  }
}

void askFileName(Door& door) {
  for (;;) {
    for (Channel channel : kCallerChannels)
      promptAt(door.channels, channel, 10, {"What is the name of the file you wish to download? "});
    // readFileName appends to whatever fileName holds. Without this, characters typed before a
    // refused wildcard, or the name just declined in askConfirmation, would begin the new one.
    door.state.fileName.clear();
    if (readFileName(door) == FileNameResult::Accepted) break;
  }
  // Measured after readFileName has trimmed the blanks: "A.TXT" typed with two blanks after it
  // counts as 5 and ends the run, while "AB.TXT" with 6 passes.
  if (door.state.fileName.size() < kShortestFileName) leaveForBbs(door);
}

bool askConfirmation(Door& door) {
  std::string answer;
  while (answer != "Y" && answer != "N") {
    for (Channel channel : kCallerChannels) writeConfirmationQuestion(door, channel);
    answer = timedKeyWait(door);
    // Enter is no answer and is not echoed; the question is simply written again, starting with
    // its own line end.
    if (answer != kEnter)
      for (Channel channel : kCallerChannels) door.channels.echoCallerKey(channel, answer);
    answer = toUpperAscii(answer);
  }
  return answer == "Y";
}

}  // namespace quorvine
