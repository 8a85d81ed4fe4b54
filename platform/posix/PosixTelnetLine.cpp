#include "PosixTelnetLine.h"

#include <cstdlib>

namespace quorvine {

PosixTelnetLine::PosixTelnetLine(std::unique_ptr<PosixSerialDevice> socket,
                                 Diagnostics* diagnostics)
    : socket_(std::move(socket)), diagnostics_(diagnostics) {
  // Goes out ahead of the first screen; the answer arrives with the caller's first keys.
  framed_ = options_.askBinary();
  sendFramed();
}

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
  decoder_.decode(bytes, data_, options_, framed_);
  sendFramed();  // the answers leave at once, ahead of any later data
  tellWhatChanged();
  for (char c : data_) out.push_back({static_cast<uint8_t>(c), false});
}

void PosixTelnetLine::tellWhatChanged() {
  if (diagnostics_ == nullptr) return;
  if (!toldBinary_ && !options_.sendsBinary()) {
    toldBinary_ = true;
    diagnostics_->report(name() +
                         ": the caller refused binary mode (DONT BINARY); CR is sent as CR NUL");
  }
  if (!toldEcho_ && !options_.echoes()) {
    toldEcho_ = true;
    diagnostics_->report(name() +
                         ": the caller echoes its own keys (DONT ECHO); the door no longer does");
  }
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
  const bool binary = options_.sendsBinary();
  piece_.clear();
  telnet::encode(bytes, piece_, binary);
  const size_t sent = socket_->transmit(piece_);
  // Back from framed bytes to data bytes.
  size_t taken = 0;
  for (size_t at = 0; taken < bytes.size() && at < sent; ++taken) {
    at += telnet::framedSize(bytes, taken, binary);
    if (at > sent) framed_.assign(1, piece_[at - 1]);
  }
  return taken;
}

void PosixTelnetLine::handOver() {
  // The serial port has drained its output before; what the socket still refuses is dropped
  // rather than sent into the middle of the protocol driver's stream.
  sendFramed();
  framed_.clear();
  ::setenv(telnet::kBinaryVariable, options_.binaryStateText().c_str(), 1);
  socket_->handOver();
}

void PosixTelnetLine::takeBack() {
  socket_->takeBack();
  // The protocol driver took its own share of the stream; a sequence it left cut is its own.
  // The options stay as they were: the driver answers requests by the same rules.
  decoder_ = telnet::Decoder();
}

}  // namespace quorvine
