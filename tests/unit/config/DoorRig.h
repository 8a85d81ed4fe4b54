#pragma once
// One door over the fake platform with the real channels, for the tests of start-up, the log
// and the transfer: a control record built from readable fields, the channels opened as
// start-up leaves them, and the bytes each side received.

#include <string>

#include "channels/Channels.h"
#include "include/Door.h"
#include "tests/fakes/FakePlatform.h"
#include "tests/fakes/RecordingFlow.h"

namespace quorvine::testing {

// The control file's ten fields as text; record() pads each to 36 bytes with blanks.
struct ControlFields {
  std::string bbsName = "Tape Vault BBS";
  std::string commPort = "COM2:";
  std::string commParams = "N,8,1";
  std::string logDir;
  std::string downloadDir = "D:\\DL\\";
  std::string driverDir = "C:\\DSZ\\";
  std::string tapeDir = "C:\\TAPE\\";
  std::string callerDataPath = "C:\\BBS\\CALLER.TXT";
  std::string bbsType = "WILDCAT";
  std::string lockedSpeed = "NO";

  std::string record() const {
    std::string out;
    for (const auto* field : {&bbsName, &commPort, &commParams, &logDir, &downloadDir, &driverDir,
                              &tapeDir, &callerDataPath, &bbsType, &lockedSpeed}) {
      auto padded = field->substr(0, ControlRecord::kFieldWidth);
      padded.resize(ControlRecord::kFieldWidth, ' ');
      out += padded;
    }
    return out;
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
