#include "DoorReplica.h"

#include <stdexcept>

#include "channels/Channels.h"
#include "config/CallerData.h"
#include "include/Door.h"
#include "platform/posix/PosixClock.h"
#include "platform/posix/PosixFileSystem.h"
#include "platform/posix/PosixProcessRunner.h"
#include "platform/posix/PosixSerialDevices.h"
#include "transfer/Restore.h"
#include "transfer/Transfer.h"

namespace quorvine::ctl {

namespace {

// Nothing here waits: the readers and the command lines never block.
class NoWaiter : public Waiter {
 public:
  void wait(const WaitFor&, std::optional<Instant>) override {}
};

// The check installs no signal handlers of the door's: an interrupt ends it as usual.
class NoSignals : public Signals {
 public:
  bool terminationRequested() const override { return false; }
};

// No local console: the check's own terminal stays exactly as it is.
class NoConsole : public Console {
 public:
  bool present() const override { return false; }
  void write(std::string_view) override {}
  void clearDisplay() override {}
  void placeCursor(int, int) override {}
  void showCursor() override {}
  std::string readInput() override { return {}; }
  std::vector<KeySequence> keySequences() const override { return {}; }
  void suspend() override {}
  void resume() override {}
  int pollHandle() const override { return -1; }
};

class CollectedDiagnostics : public Diagnostics {
 public:
  void report(std::string_view line) override { lines.emplace_back(line); }
  void useLogDirectory(std::string_view) override {}
  void identifyCall(std::string_view, std::string_view) override {}
  std::vector<std::string> lines;
};

// A reader that would end the run (an unknown type) ends only the check's use of it.
class StoppedRun : public std::runtime_error {
 public:
  StoppedRun() : std::runtime_error("the door would return to the BBS here") {}
};

class ReplicaFlow : public DoorFlow {
 public:
  [[noreturn]] void returnToBbs() override { throw StoppedRun(); }
  void checkEvents() override {}
  std::string waitForKey() override { throw StoppedRun(); }
  void startKeyTimer() override {}
  void stopKeyTimer() override {}
};

}  // namespace

struct DoorReplica::Parts {
  PosixClock clock;
  PosixFileSystem files;
  NoConsole console;
  PosixSerialDevices serialDevices;
  PosixProcessRunner processes;
  NoWaiter waiter;
  NoSignals signals;
  CollectedDiagnostics diagnostics;
  Platform platform{clock,  files,   console,     serialDevices, processes,
                    waiter, signals, diagnostics, std::string()};
  Channels channels{platform, [] {}};
  ReplicaFlow flow;
  Door door{platform, channels, flow};
};

DoorReplica::DoorReplica(const ControlRecord& control) : parts_(std::make_unique<Parts>()) {
  parts_->door.control = control;
}

DoorReplica::~DoorReplica() = default;

std::optional<CallerFacts> DoorReplica::readCallerData() {
  Door& door = parts_->door;
  door.state = DoorState();
  // DOOR32 also names the caller's line, which then takes the place of the port's table entry.
  if (!quorvine::readCallerData(door)) return std::nullopt;
  return CallerFacts{trimTrailingSpaces(door.state.callerName), door.state.connectSpeed,
                     door.state.screenMode == "ANSI"};
}

// The restored copy's path as the door resolves it before the restore.
std::string DoorReplica::copyHostPath() {
  return parts_->files.hostPath(restoredCopyPath(parts_->door));
}

std::string DoorReplica::restoreLine(const std::string& fileName) {
  parts_->door.state.fileName = fileName;
  return restoreCommand(parts_->door, copyHostPath());
}

std::string DoorReplica::transferLine(const std::string& fileName, const std::string& protocolKey) {
  parts_->door.state.fileName = fileName;
  parts_->door.state.protocolKey = protocolKey;
  return transferCommand(parts_->door, copyHostPath());
}

std::string DoorReplica::deviceName(int portIndex) const {
  return parts_->serialDevices.deviceName(portIndex);
}

const std::vector<std::string>& DoorReplica::reports() const {
  return parts_->diagnostics.lines;
}

}  // namespace quorvine::ctl
