#pragma once
// The caller's line as a telnet connection on an inherited socket. The BBS has negotiated the
// session before the door starts; the door asks once for binary both ways and answers the
// caller's option requests (telnet::Negotiation), and speaks the framing: every 0xFF it sends
// goes out as IAC IAC, and, if the caller refused binary, every bare CR as CR NUL; commands,
// option requests and subnegotiations are taken out of what the caller sends, wherever a read
// splits them. A refused binary mode and a caller who echoes its own keys (DONT ECHO) are told
// to the sysop once. The socket's end or a reset is the hang-up; there are no modem lines and
// no line settings.

#include <memory>
#include <string>
#include <vector>

#include "PosixSerialDevice.h"
#include "platform/Diagnostics.h"
#include "platform/TelnetCodec.h"

namespace quorvine {

class PosixTelnetLine : public SerialDevice {
 public:
  // `diagnostics` may be null (nothing is told then).
  PosixTelnetLine(std::unique_ptr<PosixSerialDevice> socket, Diagnostics* diagnostics);

  std::string name() const override { return socket_->name(); }
  void configure(const LineSettings&) override {}
  bool physicalLine() const override { return false; }
  void setModemLines(bool, bool) override {}
  ModemLines modemLines() override { return socket_->modemLines(); }
  void discardInput() override;
  void receive(std::vector<ReceivedByte>& out) override;
  // Takes the data bytes whose framing the socket took; a byte whose two framed bytes were cut
  // in two counts as taken, its second half held back for the next transmit.
  size_t transmit(std::string_view bytes) override;
  bool holdsOutput() const override { return !framed_.empty(); }
  size_t unsentCount() override { return framed_.size() + socket_->unsentCount(); }
  bool callerEchoes() const override { return !options_.echoes(); }
  void handOver() override;
  void takeBack() override;
  bool hungUp() const override { return socket_->hungUp(); }
  int pollHandle() const override { return socket_->pollHandle(); }

 private:
  bool sendFramed();  // true once nothing framed is left over
  void tellWhatChanged();

  std::unique_ptr<PosixSerialDevice> socket_;
  Diagnostics* diagnostics_;
  telnet::Negotiation options_;
  telnet::Decoder decoder_;
  std::string framed_;  // framed bytes the socket has not taken yet: answers, a cut pair
  std::string piece_;   // the piece being framed, kept to spare an allocation a call
  std::vector<ReceivedByte> raw_;
  std::string data_;
  bool toldBinary_ = false;
  bool toldEcho_ = false;
};

}  // namespace quorvine
