/*
 * Separates data from telnet commands with a small state machine and doubles byte 255 in the other
 * direction. The state and the pending verb last from call to call, so each connection needs its
 * own object and its reads must come in order.
 */
#include "bench/TelnetClient.h"

#include <cstring>

namespace bench {

namespace {

constexpr char kIac = '\xff', kDont = '\xfe', kDo = '\xfd', kWont = '\xfc', kWill = '\xfb',
               kSb = '\xfa', kSe = '\xf0', kBinary = '\x00';

}  // namespace

void TelnetClient::fromDoor(std::string_view raw, std::string& data, std::string& reply) {
  size_t i = 0;
  while (i < raw.size()) {
    if (state_ == State::data) {
      const void* found = std::memchr(raw.data() + i, kIac, raw.size() - i);
      const size_t end = found ? static_cast<const char*>(found) - raw.data() : raw.size();
      data.append(raw.data() + i, end - i);
      i = end;
      if (found) {
        state_ = State::command;
        ++i;
      }
      continue;
    }
    const char c = raw[i++];
    switch (state_) {
      case State::command:
        if (c == kIac) {
          data += c;
          state_ = State::data;
        } else if (c == kWill || c == kWont || c == kDo || c == kDont) {
          verb_ = c;
          state_ = State::option;
        } else {
          state_ = c == kSb ? State::sub : State::data;
        }
        break;
      case State::option:
        // Answers are only appended to `reply`, for the caller to send. Options other than binary
        // get none.
        if (c == kBinary && verb_ == kDo) reply += std::string{kIac, kWill, kBinary};
        if (c == kBinary && verb_ == kWill) reply += std::string{kIac, kDo, kBinary};
        state_ = State::data;
        break;
      case State::sub:
        if (c == kIac) state_ = State::subIac;
        break;
      // Only IAC SE ends a subnegotiation; after any other pair, IAC IAC included, the skipping
      // goes on.
      case State::subIac:
        state_ = c == kSe ? State::data : State::sub;
        break;
      case State::data:
        break;
    }
  }
}

std::string TelnetClient::toDoor(std::string_view data) {
  std::string framed;
  framed.reserve(data.size());
  for (char c : data) {
    framed += c;
    // Bytes 41 FF 42 go out as 41 FF FF 42.
    if (c == kIac) framed += c;
  }
  return framed;
}

}  // namespace bench
