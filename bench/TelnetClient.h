#pragma once
// The caller's side of a telnet connection for the bench: the door's framing taken out of what
// it sends (IAC IAC is data byte 255; commands, option requests and subnegotiations are
// dropped, wherever a read cuts them), the door's request for binary mode agreed to as telnet
// clients do, and the caller's data framed on its way. Runs of plain data are copied whole, so
// that the caller's side costs little beside the transfer it relays.

#include <string>
#include <string_view>

#include "tests/e2e/Harness.h"

namespace bench {

class TelnetClient : public e2e::ModemFraming {
 public:
  void fromDoor(std::string_view raw, std::string& data, std::string& reply) override;
  std::string toDoor(std::string_view data) override;

 private:
  enum class State { data, command, option, sub, subIac };
  State state_ = State::data;
  char verb_ = 0;
};

}  // namespace bench
