#pragma once
// The remote tape protocol's text, as /etc/rmt (GNU tar's rmt, dump's rmt, the BSDs') reads and
// writes it: one letter, its arguments each ended by a newline, and the answer "A<number>\n"
// (data may follow) or "E<errno>\n<message>\n". Only what a reader needs, and only requests
// that GNU tar's rmt and dump's rmt both answer: open read-only, close, read, seek and tape
// operations. Status ("S") is not among them: GNU tar's reads it as "S\n", dump's as "S" and
// then takes the newline for a command it does not know, and ends the connection.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quorvine::tape {

// The two argument orders servers read "L" in: GNU tar's rmt wants the whence first; the BSD
// rmt, and dump's, the offset first. A probe right after the open tells them apart.
enum class RmtSeekOrder { whenceFirst, offsetFirst };

std::string rmtOpenReadOnly(std::string_view path);
std::string rmtClose();
std::string rmtRead(std::size_t count);
std::string rmtSeek(std::int64_t offset, int whence, RmtSeekOrder order);
// MTIOCTOP with the drive host's operation number (MTFSF, MTFSR, MTREW).
std::string rmtTapeOperation(int operation, int count);
// What a request is, for messages: "the open", "a read of 10240 bytes", "tape operation 6".
std::string rmtRequestName(std::string_view request);

// "L0\n1\n": a whence-first server seeks to 1 from the start, an offset-first one reports
// where it is (0 straight after the open). The answer's number tells the order.
std::string rmtSeekOrderProbe();
RmtSeekOrder seekOrderFromProbe(std::int64_t answer);

struct RmtReply {
  bool accepted = false;  // "A": number is the result; "E": number is the remote errno
  std::int64_t number = 0;
  std::string message;  // "E" only
};

// Something that is not the protocol arrived (another program's output, a cut-off answer).
class RmtGarbled : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The reply at the front of `input`, and how many bytes it took; nothing while it is not
// complete yet. The data that follows an "A" of a read or status is not part of the reply.
// Raises RmtGarbled for anything else, and for a line longer than any answer may be.
std::optional<RmtReply> parseRmtReply(std::string_view input, std::size_t& consumed);

}  // namespace quorvine::tape
