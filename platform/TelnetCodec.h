#pragma once
// The framing of a telnet connection (RFC 854), as the door and the protocol driver speak it on a
// session that the BBS has already negotiated: data byte 255 travels as IAC IAC; commands
// (IAC and one byte), option requests (IAC WILL, WONT, DO, DONT and the option) and
// subnegotiations (IAC SB ... IAC SE) are taken out of the input and never become data. A
// sequence may be split over any number of reads, so the decoder keeps its place between them.
// Pure byte work: the descriptors are the callers' business.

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

class Decoder {
 public:
  // Appends the data bytes of `received` to `data`.
  void decode(std::string_view received, std::string& data);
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
};

// Appends `data` to `framed` with every byte 255 doubled.
void encode(std::string_view data, std::string& framed);
std::string encoded(std::string_view data);

// IAC WILL BINARY, IAC DO BINARY: eight-bit data both ways, asked before a file transfer.
std::string binaryModeRequest();

}  // namespace quorvine::telnet
