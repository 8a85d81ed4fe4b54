#pragma once
// The device table on Linux (its entries read by platform/LineName.h) and the one place where
// a table entry becomes a kind of line.
//
// A device the door opens by path is held three ways while the door has it: the UUCP lock file
// that minicom, cu and the uucp tools honour (taken before the open, which would raise DTR on
// another program's line), an exclusive flock, and TIOCEXCL. The programs the door starts find
// the caller's line in $QUORVINE_COMn in the form the door uses, and inherited descriptors stay
// open across exec for them.

#include <functional>
#include <optional>
#include <set>
#include <vector>

#include "FileIdentity.h"
#include "platform/Diagnostics.h"
#include "platform/LineName.h"
#include "platform/SerialDevice.h"

namespace quorvine {

// What the caller's line is, as soon as the door names its port: the files behind it, so that
// the console and standard error can tell whether they are that line.
struct CallerLineFiles {
  bool standardIo = false;
  std::vector<FileIdentity> files;
};

class PosixSerialDevices : public SerialDevices {
 public:
  // Reads the device table from the environment and notes the descriptors this process was
  // given, so that "telnet:FD" and "fd:FD" never name one the door opened itself. Build it
  // before anything else opens a descriptor.
  PosixSerialDevices();

  // Where a lock that could not be taken is noted (once a run).
  void useDiagnostics(Diagnostics& diagnostics) { diagnostics_ = &diagnostics; }
  // Told the caller's line when the control file names its port, and again whenever the door
  // opens it (a drop file may have named another line meanwhile).
  void onCallerLine(std::function<void(const CallerLineFiles&)> listener) {
    listener_ = std::move(listener);
  }

  // Before the caller's port is known: whether an entry is "stdio", and the files that either
  // entry could be.
  bool anyPortIsStdio() const;
  std::vector<FileIdentity> possibleCallerFiles() const;

  std::string deviceName(int portIndex) const override;
  void setDeviceName(int portIndex, std::string name) override;
  std::unique_ptr<SerialDevice> openPort(int portIndex) override;
  void raiseModemLines(int portIndex) override;
  void callerPortNamed(int portIndex) override;

 private:
  CallerLineFiles callerLineOf(const std::string& entry) const;
  CallerLineFiles announcedLine(const std::string& entry) const;
  std::unique_ptr<SerialDevice> openDevice(const std::string& path);
  int inheritedDescriptor(const std::string& entry, int fd) const;
  // Whether the door was given this descriptor open.
  bool inherited(int fd) const;
  void noteOnce(const std::string& line);

  std::string table_[kTablePorts];
  bool standardGiven_[3] = {};
  // The descriptors above the standard three the door was given, once they are listed.
  mutable std::optional<std::set<int>> others_;
  Diagnostics* diagnostics_ = nullptr;
  std::function<void(const CallerLineFiles&)> listener_;
  bool noted_ = false;
  bool standardIoNamed_ =
      false;  // the named port's entry was "stdio" when the control file named it
};

}  // namespace quorvine
