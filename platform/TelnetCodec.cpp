/*
 * Separates a telnet byte stream into data and option negotiation, and frames outgoing data.
 * Decoder::decode walks received bytes through a state machine, appends the data, and hands each
 * option verb to Negotiation::received, which updates the state of one side and appends any answer
 * to the caller's reply string. The negotiated binary state feeds back into decoding, where it
 * decides whether a NUL after a CR is dropped. encode does the reverse for output, with the binary
 * flag passed in.
 */
#include "TelnetCodec.h"

namespace quorvine::telnet {

namespace {

constexpr char kCr = '\r';
constexpr char kLf = '\n';

void answer(std::string& reply, uint8_t verb, uint8_t option) {
  reply += static_cast<char>(kIac);
  reply += static_cast<char>(verb);
  reply += static_cast<char>(option);
}

bool weTakePart(uint8_t option) {
  return option == kBinary || option == kSuppressGoAhead || option == kEcho;
}
bool peerMayTakePart(uint8_t option) {
  return option == kBinary || option == kSuppressGoAhead;
}

}  // namespace

Negotiation::Negotiation() {
  us_.fill(State::no);
  him_.fill(State::no);
  // Binary in both directions and our echo start as held without negotiation; unlike a yes, an
  // assumed state still gets the peer's first DO or WILL answered.
  us_[kBinary] = him_[kBinary] = State::assumed;
  us_[kEcho] = State::assumed;
}

void Negotiation::received(uint8_t verb, uint8_t option, std::string& reply) {
  // One side's state and the verbs that agree and refuse on it.
  const bool aboutUs = verb == kDo || verb == kDont;
  // DO and DONT speak of our side, WILL and WONT of the peer's; the reference makes the switches
  // below update that side's entry in place.
  State& state = aboutUs ? us_[option] : him_[option];
  const uint8_t agree = aboutUs ? kWill : kDo;
  const uint8_t refuse = aboutUs ? kWont : kDont;
  const bool enable = verb == kDo || verb == kWill;
  const bool supported = aboutUs ? weTakePart(option) : peerMayTakePart(option);
  if (enable) {
    switch (state) {
      case State::no:
        if (supported) {
          state = State::yes;
          answer(reply, agree, option);
        } else {
          answer(reply, refuse, option);
        }
        return;
      case State::assumed:
        state = State::yes;
        answer(reply, agree, option);  // the peer does not know the state is held
        return;
      case State::wantYes:
        state = State::yes;  // the answer to our request
        return;
      case State::yes:
        // Already on: silence here, as for a disable in state no, keeps two ends from
        // acknowledging each other for ever.
        return;
    }
  }
  // A request to disable is always honoured (RFC 854).
  switch (state) {
    case State::no:
      return;
    case State::wantYes:
      state = State::no;  // our request refused
      return;
    case State::yes:
    case State::assumed:
      state = State::no;
      answer(reply, refuse, option);
      return;
  }
}

std::string Negotiation::askBinary() {
  if (askedBinary_) return {};
  askedBinary_ = true;
  std::string request;
  for (auto [verb, state] : {std::pair{kWill, &us_[kBinary]}, std::pair{kDo, &him_[kBinary]}}) {
    // A direction already settled is not asked about. At the start both requests go out, six
    // bytes; once a DO BINARY has come in, only IAC DO BINARY does.
    if (*state == State::yes || *state == State::no) continue;
    *state = State::wantYes;
    answer(request, verb, kBinary);
  }
  return request;
}

bool Negotiation::takeBinaryState(std::string_view text) {
  const bool out = text == "both" || text == "out";
  const bool in = text == "both" || text == "in";
  if (!out && !in && text != "none") return false;
  us_[kBinary] = out ? State::yes : State::no;
  him_[kBinary] = in ? State::yes : State::no;
  // The state taken over counts as negotiated, so a later askBinary() sends nothing.
  askedBinary_ = true;
  return true;
}

std::string Negotiation::binaryStateText() const {
  if (sendsBinary()) return receivesBinary() ? "both" : "out";
  return receivesBinary() ? "in" : "none";
}

void Decoder::decode(std::string_view received, std::string& data, Negotiation& options,
                     std::string& reply) {
  for (char c : received) {
    const auto byte = static_cast<uint8_t>(c);
    switch (state_) {
      case State::data:
        if (byte == kIac) {
          state_ = State::command;
        } else {
          // The NVT's CR NUL is a CR alone.
          if (!(afterCr_ && byte == 0 && !options.receivesBinary())) data += c;
          // Held in a member, so a CR ending one call still matches a NUL opening the next; a
          // second NUL in a row is data.
          afterCr_ = c == kCr;
        }
        break;
      case State::command:
        if (byte == kIac) {
          data += c;  // IAC IAC: the data byte 255
          afterCr_ = false;
          state_ = State::data;
        } else if (byte == kWill || byte == kWont || byte == kDo || byte == kDont) {
          verb_ = byte;
          state_ = State::option;
        } else if (byte == kSb) {
          state_ = State::sub;
        } else {
          state_ = State::data;  // a two-byte command (NOP, GA, AYT, ...): dropped
        }
        break;
      case State::option:
        options.received(verb_, byte, reply);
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

size_t framedSize(std::string_view data, size_t at, bool binary) {
  const char c = data[at];
  if (static_cast<uint8_t>(c) == kIac) return 2;
  // A CR at the end of data counts as bare: "\r\n" stays two bytes, "\rA" becomes CR NUL A, and a
  // final "\r" becomes CR NUL.
  if (!binary && c == kCr && (at + 1 >= data.size() || data[at + 1] != kLf)) return 2;
  return 1;
}

void encode(std::string_view data, std::string& framed, bool binary) {
  framed.reserve(framed.size() + data.size());
  for (size_t at = 0; at < data.size(); ++at) {
    const char c = data[at];
    framed += c;
    // Size 2 arises only for a CR, padded with NUL, or a 255, which is doubled.
    if (framedSize(data, at, binary) == 2) framed += c == kCr ? '\0' : c;
  }
}

std::string encoded(std::string_view data, bool binary) {
  std::string framed;
  encode(data, framed, binary);
  return framed;
}

}  // namespace quorvine::telnet
