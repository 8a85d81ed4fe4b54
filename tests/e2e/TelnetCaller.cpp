/*
 * Builds the telnet sequences a caller sends and parses what the door sends back. The parser is a
 * state machine whose state, partial sequence and last-CR flag live in the object, so bytes must
 * be passed in the order they arrived. Decoded data and the answers to option requests are
 * appended to the two output strings, leaving the sending to whoever called.
 */
#include "tests/e2e/TelnetCaller.h"

#include <algorithm>

namespace e2e::telnet {

std::string command(char code) {
  return {kIac, code};
}

std::string option(char verb, char which) {
  return {kIac, verb, which};
}

std::string subnegotiation(char which, std::string_view payload) {
  return std::string{kIac, kSb, which} + framed(payload) + std::string{kIac, kSe};
}

std::string framed(std::string_view data) {
  std::string out;
  for (char c : data) {
    out += c;
    if (c == kIac) out += c;
  }
  return out;
}

std::string Framing::toDoor(std::string_view data) {
  if (agreeToBinary_) return framed(data);
  std::string nvt;
  for (size_t i = 0; i < data.size(); ++i) {
    nvt += data[i];
    // A CR at the very end counts as bare, so CR LF has to come in one call: "\r\n" stays as it
    // is, "\r" becomes CR NUL.
    if (data[i] == '\r' && (i + 1 == data.size() || data[i + 1] != '\n')) nvt += '\0';
  }
  return framed(nvt);
}

void Framing::fromDoor(std::string_view raw, std::string& data, std::string& reply) {
  if (record_) raw_ += raw;
  for (size_t i = 0; i < raw.size();) {
    if (state_ == State::data && agreeToBinary_) {
      // Binary data up to the next IAC, whole.
      const size_t end = std::min(raw.find(kIac, i), raw.size());
      // With no IAC left, find gives npos and min turns that into the end of raw.
      data.append(raw, i, end - i);
      i = end;
      if (i == raw.size()) break;
    }
    const char c = raw[i++];
    switch (state_) {
      case State::data:
        if (c == kIac) {
          state_ = State::command;
          sequence_ = c;
        } else {
          if (agreeToBinary_ || !(afterCr_ && c == '\0')) data += c;
          afterCr_ = c == '\r';
        }
        break;
      case State::command:
        if (c == kIac) {
          data += c;
          // The 0xFF is now the last data byte, so a NUL after it is data and is kept.
          afterCr_ = false;
          state_ = State::data;
        } else if (c == kWill || c == kWont || c == kDo || c == kDont) {
          sequence_ += c;
          state_ = State::option;
        } else if (c == kSb) {
          sequence_ += c;
          state_ = State::sub;
        } else {
          if (record_) sequences_.push_back(sequence_ + c);
          state_ = State::data;
        }
        break;
      case State::option: {
        sequence_ += c;
        if (record_) sequences_.push_back(sequence_);
        state_ = State::data;
        const bool agree = agreeToBinary_ && c == kBinary;
        // sequence_[1] is the verb. WONT and DONT get no answer; DO ECHO (FF FD 01) gets WONT ECHO
        // (FF FC 01).
        if (sequence_[1] == kDo) reply += option(agree ? kWill : kWont, c);
        if (sequence_[1] == kWill) reply += option(agree ? kDo : kDont, c);
        break;
      }
      case State::sub:
        sequence_ += c;
        if (c == kIac) state_ = State::subIac;
        break;
      case State::subIac:
        sequence_ += c;
        if (c == kSe) {
          if (record_) sequences_.push_back(sequence_);
          state_ = State::data;
        } else {
          // A doubled IAC is payload: in FF FF F0 the F0 does not end the subnegotiation.
          state_ = State::sub;
        }
        break;
    }
  }
}

}  // namespace e2e::telnet
