#pragma once
// Serial devices on Linux: the device table (COM1 is $QUORVINE_COM1, COM2 is $QUORVINE_COM2,
// else /dev/ttyS0 and /dev/ttyS1; "stdio" for the door's own standard input and output),
// termios line settings, modem lines through the modem-control ioctls, and in-band line-error
// marks.

#include "platform/SerialDevice.h"

namespace quorvine {

class PosixSerialDevices : public SerialDevices {
 public:
  PosixSerialDevices();  // reads the device table from the environment

  // Either port is the door's standard input and output: then there is no local console.
  bool anyPortIsStdio() const;

  std::string deviceName(int portIndex) const override;
  void setDeviceName(int portIndex, std::string name) override;
  std::unique_ptr<SerialDevice> openPort(int portIndex) override;
  std::unique_ptr<SerialDevice> openPlain(std::string_view name) override;
  void raiseModemLines(int portIndex) override;

 private:
  std::string table_[2];
};

}  // namespace quorvine
