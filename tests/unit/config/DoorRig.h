#pragma once
// One door over the fake platform with the real channels, for the tests of start-up, the log
// and the transfer: a control record built from readable fields, the channels opened as
// start-up leaves them, and the bytes each side received.

#include <string>

#include "channels/Channels.h"
#include "include/Door.h"
#include "tests/fakes/FakePlatform.h"
#include "tests/fakes/RecordingFlow.h"
#include "tests/support/ControlFields.h"

namespace quorvine::testing {

// The control file's fields as the start-up, log and transfer tests lay them out.
struct ControlFields : testsupport::ControlFields {
  ControlFields() {
    bbsName = "Tape Vault BBS";
    downloadDir = "D:\\DL\\";
    driverDir = "C:\\DSZ\\";
    tapeDir = "C:\\TAPE\\";
    callerDataPath = "C:\\BBS\\CALLER.TXT";
  }
};

struct DoorRig {
  DoorRig() {
    for (auto dir : {"C:\\BBS", "D:\\DL", "C:\\LOGS"}) fp.files.directories.insert(dir);
  }

  // The channels as start-up leaves them: console, the log in the current directory, COM1.
  void openChannels(const ControlFields& fields = {},
                    const std::string& portSpec = "COM1:2400,N,8,1") {
    door.control.load(fields.record());
    channels.openLocalScreen();
    channels.openLogFile("quorvine.log");
    channels.openModemChannel(portSpec);
  }

  // Ends the run as returnToBbs would, so the log block and the port queue are written out.
  void close() {
    if (!closed) channels.closeAllChannels();
    closed = true;
  }
  std::string log(const std::string& path = "quorvine.log") {
    close();
    return fp.files.files[path];
  }
  std::string modem(int port = 0) {
    close();
    return fp.serial.com[port]->sent;
  }
  const std::string& console() const { return fp.console.written; }

  FakePlatform fp;
  RecordingFlow flow;
  Channels channels{fp.platform, [this] { flow.checkEvents(); }};
  Door door{fp.platform, channels, flow};
  bool closed = false;
};

}  // namespace quorvine::testing
