#pragma once
// Fake serial devices. A FakeLine is the wire and the modem behind one device: a test switches
// CTS, DSR and DCD, injects received bytes and line errors, limits how much output the device
// takes, and reads back what was sent and how DTR and RTS stand. It outlives the device object,
// so a test can look at it after the door has closed the port.

#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "include/ErrorNumbers.h"
#include "platform/SerialDevice.h"

namespace quorvine::testing {

struct FakeLine {
  bool exists = true;
  bool open = false;
  int opens = 0;
  ModemLines lines;  // what the modem shows the door
  bool dtr = false;
  bool rts = false;
  bool hupcl = true;
  bool hungUp = false;
  bool physical = true;       // a real serial line: its rate means something
  bool handedOver = false;    // given to an external program and not yet taken back
  bool callerEchoes = false;  // the caller's terminal shows its own keys (telnet DONT ECHO)
  int handOvers = 0;
  LineSettings settings;
  int configures = 0;
  std::deque<ReceivedByte> incoming;  // arrived at the device, not yet taken by the door
  size_t acceptPerCall = SIZE_MAX;    // how many bytes one transmit takes
  bool holdOutput = false;            // the device takes nothing while set
  std::string sent;                   // every byte the device took, in order
  size_t unsent = 0;                  // reported by unsentCount()
  size_t unsentGrowth = 0;            // added to `unsent` for every byte the device takes
  std::string heldBack;               // taken but not yet on the wire (holdsOutput)
  int discards = 0;
  int raises = 0;  // raiseModemLines calls for this port

  void receive(std::string_view bytes) {
    for (char c : bytes) incoming.push_back({static_cast<uint8_t>(c), false});
  }
  void receiveWithError(uint8_t value) { incoming.push_back({value, true}); }
};

class FakeSerialDevice : public SerialDevice {
 public:
  FakeSerialDevice(std::shared_ptr<FakeLine> line, std::string name)
      : line_(std::move(line)), name_(std::move(name)) {
    line_->open = true;
    ++line_->opens;
    line_->dtr = true;  // every open raises DTR and RTS, as on Linux
    line_->rts = true;
  }
  ~FakeSerialDevice() override {
    line_->open = false;
    if (line_->hupcl) line_->dtr = line_->rts = false;
  }
  std::string name() const override { return name_; }
  void configure(const LineSettings& settings) override {
    line_->settings = settings;
    ++line_->configures;
  }
  bool physicalLine() const override { return line_->physical; }
  void setModemLines(bool dtr, bool rts) override {
    line_->dtr = dtr;
    line_->rts = rts;
  }
  ModemLines modemLines() override {
    if (line_->hungUp) return {false, false, false};
    return line_->lines;
  }
  void discardInput() override {
    line_->incoming.clear();
    ++line_->discards;
  }
  void receive(std::vector<ReceivedByte>& out) override {
    out.insert(out.end(), line_->incoming.begin(), line_->incoming.end());
    line_->incoming.clear();
  }
  size_t transmit(std::string_view bytes) override {
    if (line_->holdOutput) return 0;
    if (bytes.empty()) {
      line_->sent += line_->heldBack;
      line_->heldBack.clear();
      return 0;
    }
    size_t n = std::min(bytes.size(), line_->acceptPerCall);
    line_->sent.append(bytes.substr(0, n));
    line_->unsent += n * line_->unsentGrowth;
    return n;
  }
  bool holdsOutput() const override { return !line_->heldBack.empty(); }
  size_t unsentCount() override { return line_->unsent; }
  void handOver() override {
    line_->handedOver = true;
    ++line_->handOvers;
  }
  void takeBack() override {
    if (!line_->exists) raiseError(err::DeviceUnavailable, "fake port gone");
    line_->handedOver = false;
  }
  bool hungUp() const override { return line_->hungUp; }
  bool callerEchoes() const override { return line_->callerEchoes; }
  int pollHandle() const override { return -1; }

 private:
  std::shared_ptr<FakeLine> line_;
  std::string name_;
};

class FakeSerialDevices : public SerialDevices {
 public:
  FakeSerialDevices() {
    for (auto& line : com) line = std::make_shared<FakeLine>();
  }
  std::string deviceName(int portIndex) const override {
    return portIndex == 1 ? "/dev/fakeS1" : "/dev/fakeS0";
  }
  void setDeviceName(int portIndex, std::string name) override {
    renamed[portIndex == 1 ? 1 : 0] = std::move(name);
  }
  std::unique_ptr<SerialDevice> openPort(int portIndex) override {
    auto& line = com[portIndex == 1 ? 1 : 0];
    if (!line->exists) raiseError(err::DeviceUnavailable, "fake port missing");
    return std::make_unique<FakeSerialDevice>(line, deviceName(portIndex));
  }
  void raiseModemLines(int portIndex) override {
    auto& line = com[portIndex == 1 ? 1 : 0];
    ++line->raises;
    raisedOrder.push_back(portIndex);
    line->dtr = line->rts = true;
  }

  std::shared_ptr<FakeLine> com[2];
  std::string renamed[2];  // what setDeviceName gave each port
  std::vector<int> raisedOrder;
};

}  // namespace quorvine::testing
