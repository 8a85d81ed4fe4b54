#pragma once
// The caller's line as a telnet connection on an inherited socket. The BBS has negotiated the
// session before the door starts; the door keeps it as it is and only speaks the framing:
// every 0xFF it sends goes out as IAC IAC, and commands, option requests and subnegotiations
// are taken out of what the caller sends, wherever a read splits them. The socket's end or a
// reset is the hang-up; there are no modem lines and no line settings.

#include <memory>
#include <string>
#include <vector>

#include "PosixSerialDevice.h"
#include "platform/TelnetCodec.h"

namespace quorvine {

class PosixTelnetLine : public SerialDevice {
 public:
  explicit PosixTelnetLine(std::unique_ptr<PosixSerialDevice> socket);

  std::string name() const override { return socket_->name(); }
  void configure(const LineSettings&) override {}
  bool physicalLine() const override { return false; }
  void setModemLines(bool, bool) override {}
  ModemLines modemLines() override { return socket_->modemLines(); }
  void discardInput() override;
  void receive(std::vector<ReceivedByte>& out) override;
  // Takes the data bytes whose framing the socket took; a 0xFF whose doubling was cut in two
  // counts as taken, its second half held back for the next transmit.
  size_t transmit(std::string_view bytes) override;
  bool holdsOutput() const override { return !framed_.empty(); }
  size_t unsentCount() override { return framed_.size() + socket_->unsentCount(); }
  void handOver() override;
  void takeBack() override;
  bool hungUp() const override { return socket_->hungUp(); }
  int pollHandle() const override { return socket_->pollHandle(); }

 private:
  bool sendFramed();  // true once nothing framed is left over

  std::unique_ptr<PosixSerialDevice> socket_;
  telnet::Decoder decoder_;
  std::string framed_;  // at most the second half of a doubled 0xFF
  std::string piece_;   // the piece being framed, kept to spare an allocation a call
  std::vector<ReceivedByte> raw_;
  std::string data_;
};

}  // namespace quorvine
