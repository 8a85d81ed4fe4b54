#include "Restore.h"

#include <memory>

#include "RestoredCopy.h"
#include "Transfer.h"
#include "channels/Channels.h"
#include "channels/ScreenLines.h"
#include "include/ErrorNumbers.h"
#include "platform/Platform.h"

namespace quorvine {

namespace {

// The interpreter's status for a program that a signal ended: 128 plus its number.
constexpr int kEndedBySignal = 128;

void writeWorkingNotice(Door& door, Channel channel) {
  auto& channels = door.channels;
  const auto& colours = door.colours;
  lineAt(channels, channel, 30, {colours.yellow, colours.blink, "W o r k i n g . . ."});
  channels.putText(channel, colours.yellow);  // its attribute reset ends the blinking
  channels.endLine(channel);
  channels.endLine(channel);
  lineAt(channels, channel, 20, {" Please don't hang up this takes time!"});
}

void showWorkingScreen(Door& door) {
  emptyLinesEach(door.channels, 15);
  for (Channel channel : kCallerChannels) writeWorkingNotice(door, channel);
  emptyLinesEach(door.channels, 10);
}

const char* cutReason(ProgramCut cut) {
  switch (cut) {
    case ProgramCut::hangUp:
      return "the caller hung up";
    case ProgramCut::hotKey:
      return "the sysop's hot key";
    case ProgramCut::termination:
    case ProgramCut::none:
      break;
  }
  return "a termination signal";
}

// The restore was ended before it ended by itself: nothing half-written stays in downloadDir,
// then the way out of what ended it. A copy the restore had already put in place whole stays,
// as after the hot key.
[[noreturn]] void endCutRestore(Door& door, ProgramWatch& watch) {
  const RestoredCopy& copy = *door.restoredCopy;
  door.platform.files.removeAbandonedPartials(copy.hostPath);
  door.platform.diagnostics.report("restore of " + copy.hostPath +
                                   " ended early: " + cutReason(watch.cut()));
  if (watch.cut() == ProgramCut::hangUp)
    raiseError(err::DeviceTimeout, "the caller hung up during the restore");
  // The hot key's way out, and a termination's: back to the BBS at once, silently.
  watch.clearStatus();
  leaveForBbs(door);
}

}  // namespace

std::string restoredCopyPath(const Door& door) {
  return door.control.downloadDir() + door.state.fileName;
}

std::string restoreCommand(Door& door, std::string_view copyHostPath) {
  return programPath(door, door.control.tapeDir(), "tape") + " restore \\" + door.state.fileName +
         " " + shellWord(copyHostPath) + " /v=1 >nul";
}

void restoreFromTape(Door& door) {
  // Refused before anything is shown or run, with the same reaction as a file that did not
  // come back from tape.
  if (!isSafeFileName(door.state.fileName))
    raiseError(err::FileNotFound, "file name refused by the name check");
  showWorkingScreen(door);
  FileSystem& files = door.platform.files;
  auto copy = std::make_shared<RestoredCopy>();
  copy->hostPath = files.hostPath(restoredCopyPath(door));
  door.restoredCopy = copy;
  // Held from before the restore, so that no other node deletes the name between this node's
  // restore and its send; the hold also settles the name's one spelling among the nodes.
  copy->hold = files.holdCopy(copy->hostPath);
  if (copy->hold) copy->hostPath = copy->hold->copyPath();
  // What is under the name already is offered as it is: the restore never writes over it.
  copy->restoreRan = !files.identify(copy->hostPath);
  if (copy->restoreRan) {
    ProgramWatch watch(door, ProgramWatch::Kind::restore);
    const int status = runCommandLine(door, restoreCommand(door, copy->hostPath), watch);
    if (watch.cut() != ProgramCut::none) endCutRestore(door, watch);
    watch.clearStatus();
    // A restore that ended by itself with a failure put nothing in place; one ended by a
    // signal may have been ended after its copy was.
    copy->restoreWrote = status == 0 || status >= kEndedBySignal;
  }
  door.flow.checkEvents();
  copy->found = files.checkOfferable(copy->hostPath);
  door.state.restoredFlag = "yes";
  offerTransfer(door);
}

void deleteRestoredCopy(Door& door) {
  const RestoredCopy* copy = door.restoredCopy.get();
  Diagnostics& sysop = door.platform.diagnostics;
  if (copy == nullptr || !copy->found) {
    // Nothing this run restored, so nothing of this run's to delete.
  } else if (!copy->restoreRan) {
    sysop.report("kept " + copy->hostPath + ": it was there before the restore");
  } else if (!copy->restoredThisRun()) {
    sysop.report("kept " + copy->hostPath + ": this call's restore did not write it");
  } else if (!copy->hold) {
    sysop.report("kept " + copy->hostPath + ": no lock file to tell whether another node sends it");
  } else if (!copy->hold->takeExclusive()) {
    sysop.report("kept " + copy->hostPath + ": another node is offering or sending it");
  } else if (!door.platform.files.removeCopy(copy->hostPath, *copy->found)) {
    sysop.report("kept " + copy->hostPath + ": another file has taken its name");
  }
  leaveForBbs(door);
}

}  // namespace quorvine
