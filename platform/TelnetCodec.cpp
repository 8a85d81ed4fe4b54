#include "TelnetCodec.h"

namespace quorvine::telnet {

void Decoder::decode(std::string_view received, std::string& data) {
  for (char c : received) {
    const auto byte = static_cast<uint8_t>(c);
    switch (state_) {
      case State::data:
        if (byte == kIac) {
          state_ = State::command;
        } else {
          data += c;
        }
        break;
      case State::command:
        if (byte == kIac) {
          data += c;  // IAC IAC: the data byte 255
          state_ = State::data;
        } else if (byte == kWill || byte == kWont || byte == kDo || byte == kDont) {
          state_ = State::option;
        } else if (byte == kSb) {
          state_ = State::sub;
        } else {
          state_ = State::data;  // a two-byte command (NOP, GA, AYT, ...): dropped
        }
        break;
      case State::option:
        state_ = State::data;
        break;
      case State::sub:
        if (byte == kIac) state_ = State::subCommand;
        break;
      case State::subCommand:
        // IAC SE ends the subnegotiation; IAC IAC is a 255 inside it; anything else after an
        // IAC there is a malformed peer's, and the subnegotiation goes on until its IAC SE.
        state_ = byte == kSe ? State::data : State::sub;
        break;
    }
  }
}

void encode(std::string_view data, std::string& framed) {
  framed.reserve(framed.size() + data.size());
  for (char c : data) {
    framed += c;
    if (static_cast<uint8_t>(c) == kIac) framed += c;
  }
}

std::string encoded(std::string_view data) {
  std::string framed;
  encode(data, framed);
  return framed;
}

std::string binaryModeRequest() {
  return {static_cast<char>(kIac), static_cast<char>(kWill), static_cast<char>(kBinary),
          static_cast<char>(kIac), static_cast<char>(kDo),   static_cast<char>(kBinary)};
}

}  // namespace quorvine::telnet
