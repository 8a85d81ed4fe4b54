#include "PosixTelnetLine.h"

namespace quorvine {

PosixTelnetLine::PosixTelnetLine(std::unique_ptr<PosixSerialDevice> socket)
    : socket_(std::move(socket)) {}

void PosixTelnetLine::discardInput() {
  // A command cut in two stays cut: only its data would be discarded.
  socket_->discardInput();
}

void PosixTelnetLine::receive(std::vector<ReceivedByte>& out) {
  raw_.clear();
  socket_->receive(raw_);
  if (raw_.empty()) return;
  std::string bytes;
  bytes.reserve(raw_.size());
  for (const auto& received : raw_) bytes += static_cast<char>(received.value);
  data_.clear();
  decoder_.decode(bytes, data_);
  for (char c : data_) out.push_back({static_cast<uint8_t>(c), false});
}

bool PosixTelnetLine::sendFramed() {
  while (!framed_.empty()) {
    const size_t taken = socket_->transmit(framed_);
    if (taken == 0) return false;
    framed_.erase(0, taken);
  }
  return true;
}

size_t PosixTelnetLine::transmit(std::string_view bytes) {
  if (!sendFramed() || bytes.empty()) return 0;
  piece_.clear();
  telnet::encode(bytes, piece_);
  size_t sent = socket_->transmit(piece_);
  // Back from framed bytes to data bytes.
  size_t taken = 0;
  for (size_t at = 0; taken < bytes.size() && at < sent; ++taken) {
    const bool doubled = static_cast<uint8_t>(bytes[taken]) == telnet::kIac;
    at += doubled ? 2 : 1;
    if (at > sent) framed_.assign(1, static_cast<char>(telnet::kIac));
  }
  return taken;
}

void PosixTelnetLine::handOver() {
  // The serial port has drained its output before; what the socket still refuses is dropped
  // rather than sent into the middle of the protocol driver's stream.
  sendFramed();
  framed_.clear();
  socket_->handOver();
}

void PosixTelnetLine::takeBack() {
  socket_->takeBack();
  // The protocol driver took its own share of the stream; a sequence it left cut is its own.
  decoder_ = telnet::Decoder();
}

}  // namespace quorvine
