#pragma once
// The caller as a telnet client, for tests that put the door on a telnet connection: the door's
// framing is taken out of what it sends (IAC IAC is the data byte 0xFF; commands, option
// requests and subnegotiations are noted apart, wherever a read cuts them), and the caller's
// own data is framed on its way to the door. The test's own implementation of the framing, kept
// apart from the door's on purpose, so that the two check each other. The bench's telnet caller
// too: runs of plain data are copied whole, so that the caller's side costs little beside the
// transfer it relays.

#include <string>
#include <string_view>
#include <vector>

#include "tests/e2e/Harness.h"

namespace e2e::telnet {

inline constexpr char kIac = '\xff';
inline constexpr char kDont = '\xfe';
inline constexpr char kDo = '\xfd';
inline constexpr char kWont = '\xfc';
inline constexpr char kWill = '\xfb';
inline constexpr char kSb = '\xfa';
inline constexpr char kSe = '\xf0';
inline constexpr char kNop = '\xf1';
inline constexpr char kAreYouThere = '\xf6';
inline constexpr char kBinary = '\x00';
inline constexpr char kEcho = '\x01';
inline constexpr char kTerminalType = '\x18';
inline constexpr char kWindowSize = '\x1f';
inline constexpr char kCharset = '\x2a';

// A command of its own (NOP, AYT, ...): IAC and the byte.
std::string command(char code);
// An option request: IAC, WILL/WONT/DO/DONT and the option.
std::string option(char verb, char which);
// A subnegotiation: IAC SB option, the payload with its 0xFF doubled, IAC SE.
std::string subnegotiation(char which, std::string_view payload);
// Data for the line: every 0xFF doubled.
std::string framed(std::string_view data);

// The caller's side of the framing, for DoorOptions::modemFraming.
class Framing : public ModemFraming {
 public:
  // With `agreeToBinary`, the caller answers the door's DO BINARY with WILL BINARY and its
  // WILL BINARY with DO BINARY, as telnet clients do. Without, it refuses both (DONT BINARY,
  // WONT BINARY), as libtelnet's client does, and speaks the NVT of RFC 854 both ways: the
  // NUL of the door's CR NUL is dropped, and the caller's own bare CR goes out as CR NUL. Every
  // other option the door asks for is refused. Without `record`, what the door sent is not
  // kept (sequences() and raw() stay empty), for a caller that relays a whole transfer.
  explicit Framing(bool agreeToBinary = true, bool record = true)
      : agreeToBinary_(agreeToBinary), record_(record) {}

  void fromDoor(std::string_view raw, std::string& data, std::string& reply) override;
  std::string toDoor(std::string_view data) override;

  // Every command, option request and subnegotiation the door sent, whole, in order.
  const std::vector<std::string>& sequences() const { return sequences_; }
  // Everything the door sent, framing and all.
  const std::string& raw() const { return raw_; }

 private:
  enum class State { data, command, option, sub, subIac };
  bool agreeToBinary_;
  bool record_;
  State state_ = State::data;
  bool afterCr_ = false;  // NVT: the last data byte from the door was a CR
  std::string sequence_;
  std::vector<std::string> sequences_;
  std::string raw_;
};

}  // namespace e2e::telnet
