#pragma once
// The framing of a telnet connection (RFC 854), as the door and the protocol driver speak it on a
// session that the BBS has already negotiated: data byte 255 travels as IAC IAC; commands
// (IAC and one byte), option requests (IAC WILL, WONT, DO, DONT and the option) and
// subnegotiations (IAC SB ... IAC SE) are taken out of the input and never become data. A
// sequence may be split over any number of reads, so the decoder keeps its place between them.
// Option requests are answered by Negotiation. Where a direction is not binary (the caller
// refused TRANSMIT-BINARY), a bare CR travels as CR NUL, as RFC 854 has it for the NVT.
// Pure byte work: the descriptors are the callers' business.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvine::telnet {

inline constexpr uint8_t kIac = 255;
inline constexpr uint8_t kDont = 254;
inline constexpr uint8_t kDo = 253;
inline constexpr uint8_t kWont = 252;
inline constexpr uint8_t kWill = 251;
inline constexpr uint8_t kSb = 250;
inline constexpr uint8_t kSe = 240;
inline constexpr uint8_t kBinary = 0;  // the TRANSMIT-BINARY option
inline constexpr uint8_t kEcho = 1;
inline constexpr uint8_t kSuppressGoAhead = 3;

// Set by the door for the programs it starts: the directions in which binary holds on the
// caller's connection, as the door has negotiated it ("both", "out", "in" or "none"). The
// protocol driver then frames its data that way from the first byte on and does not ask again.
inline constexpr const char* kBinaryVariable = "QUORVINE_TELNET_BINARY";

// The options as RFC 1143 keeps them, one state for our side (WILL, WONT) and one for the
// peer's (DO, DONT) of each. The door and the driver take part in TRANSMIT-BINARY both ways,
// SUPPRESS-GO-AHEAD both ways (neither ever sends GA) and ECHO on their own side (the door
// echoes the caller's keys); every other DO is answered WONT and every other WILL DONT. A
// request for a state already held gets no answer, so two parties never loop.
//
// The BBS negotiated the session before the door starts, and what it agreed is not known here:
// until the caller says otherwise, binary counts as agreed both ways and the echo as on (as a
// BBS sets them for doors), and the caller's first request about either is answered as if
// from no state at all.
class Negotiation {
 public:
  Negotiation();

  // Answers one option request of the peer; the answer, if any, is appended to `reply`.
  void received(uint8_t verb, uint8_t option, std::string& reply);
  // IAC WILL BINARY, IAC DO BINARY: eight-bit data both ways, asked for once; empty when asked
  // already.
  std::string askBinary();
  // The binary states as binaryStateText gave them (the door's, handed to the driver); binary
  // is not asked for again. False, and nothing changed, for a text that is none of them.
  bool takeBinaryState(std::string_view text);
  // "both", "out" (only our data is binary), "in" (only the peer's) or "none".
  std::string binaryStateText() const;

  // Our data may go out as it is; false once the peer refused (DONT BINARY): CR as CR NUL.
  bool sendsBinary() const { return isOn(us_[kBinary]); }
  // The peer's data comes as it is; false once it refused (WONT BINARY): its CR NUL is CR.
  bool receivesBinary() const { return isOn(him_[kBinary]); }
  // We echo what the peer sends; false once it said DONT ECHO.
  bool echoes() const { return isOn(us_[kEcho]); }

 private:
  // assumed: as agreed, but not negotiated here; wantYes: asked, not answered yet.
  enum class State : uint8_t { no, yes, assumed, wantYes };
  static bool isOn(State state) { return state != State::no; }

  std::array<State, 256> us_{};
  std::array<State, 256> him_{};
  bool askedBinary_ = false;
};

class Decoder {
 public:
  // Appends the data bytes of `received` to `data`, and the answers to its option requests to
  // `reply`. Where the peer does not send binary, the NUL of its CR NUL is dropped.
  void decode(std::string_view received, std::string& data, Negotiation& options,
              std::string& reply);
  // Inside a command, option request or subnegotiation that has not ended yet.
  bool midSequence() const { return state_ != State::data; }

 private:
  enum class State {
    data,
    command,     // after IAC
    option,      // after IAC WILL, WONT, DO or DONT
    sub,         // inside IAC SB ..., before its IAC SE
    subCommand,  // after an IAC inside a subnegotiation
  };
  State state_ = State::data;
  uint8_t verb_ = 0;
  bool afterCr_ = false;  // the last data byte was a CR
};

// How many bytes the data byte at `at` takes on the line: two for 255 (IAC IAC) and, when the
// data does not go out binary, for a CR that no LF follows in `data` (CR NUL); one otherwise.
size_t framedSize(std::string_view data, size_t at, bool binary);
// Appends `data` to `framed` as it travels: every byte 255 doubled and, unless `binary`, every
// CR that no LF follows in `data` sent as CR NUL.
void encode(std::string_view data, std::string& framed, bool binary = true);
std::string encoded(std::string_view data, bool binary = true);

}  // namespace quorvine::telnet
