/*
 * Plays the caller's dialogs in stages that build on one another. playToConfirmation runs from the
 * first prompt to the question after the file name; playToTransferPrompt and playToNotAvailable
 * both start with it, answer Y and differ in the outcome they await. download goes on from the
 * transfer prompt and joins the door to a receiver, so each of these needs a door still at its
 * start.
 */
#include "tests/e2e/CallerPlay.h"

namespace e2e {

Download download(DoorProcess& door, const std::string& protocol,
                  const std::vector<std::string>& receiver, const std::string& fileName,
                  const std::string& callerDir, const std::string& receiverLog, Seconds restoreTime,
                  Seconds callTime) {
  playToTransferPrompt(door, protocol, fileName, restoreTime);
  door.send(Side::Modem, "C");
  door.waitFor(Side::Modem, "C\r");
  Receiver running(receiver, callerDir, receiverLog);
  door.relayModem(running);
  Download result;
  result.door = door.waitExit(callTime);
  result.receiver = running.waitExit();
  return result;
}

void typeFileName(DoorProcess& door, const std::string& fileName) {
  for (char c : fileName) {
    door.send(Side::Modem, std::string(1, c));
    door.waitFor(Side::Modem, std::string(1, c));
  }
  // An empty name sends this Enter alone. Its echo is not awaited here; the next wait is the
  // calling function's.
  door.send(Side::Modem, "\r");
}

void playToConfirmation(DoorProcess& door, const std::string& protocol,
                        const std::string& fileName) {
  door.waitFor(Side::Modem, "Select: ");
  door.send(Side::Modem, "Y");
  door.waitFor(Side::Modem, "> to continue...");
  door.send(Side::Modem, "\r");
  door.waitFor(Side::Modem, "Select: ");
  door.send(Side::Modem, protocol);
  door.waitFor(Side::Modem, "download? ");
  typeFileName(door, fileName);
  door.waitFor(Side::Modem, ")o}");
}

void playToTransferPrompt(DoorProcess& door, const std::string& protocol,
                          const std::string& fileName, Seconds restoreTime) {
  playToConfirmation(door, protocol, fileName);
  door.send(Side::Modem, "Y");
  // The restore runs after the Y, so this wait alone gets restoreTime.
  door.waitFor(Side::Modem, "> to abort...", restoreTime);
}

void playToNotAvailable(DoorProcess& door, const std::string& protocol, const std::string& fileName,
                        Seconds restoreTime) {
  playToConfirmation(door, protocol, fileName);
  door.send(Side::Modem, "Y");
  // The notice must repeat the name exactly as typed: for A.ZIP, "A.ZIP is not available for
  // download!".
  door.waitFor(Side::Modem, fileName + " is not available for download!\r", restoreTime);
  door.waitFor(Side::Modem, "THE NIGHT OWL BBS ...\r");
  door.send(Side::Modem, "\r");
}

}  // namespace e2e
