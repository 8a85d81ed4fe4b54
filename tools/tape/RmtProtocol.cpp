/*
 * Turns tape operations into request text, and answer bytes back into an RmtReply. It keeps no
 * state: the caller holds the received bytes and calls parseRmtReply() again with more of them
 * whenever it returns nothing. Text that can't be an answer raises RmtGarbled instead of waiting
 * for more.
 */
#include "tools/tape/RmtProtocol.h"

#include <charconv>

namespace quorvine::tape {

namespace {

// Longer than any number and any perror() text; a line beyond it is not the protocol.
constexpr std::size_t kLongestLine = 512;

// The next line of `input` from `from`, without its newline; nothing while it is incomplete.
std::optional<std::string_view> lineAt(std::string_view input, std::size_t from) {
  const auto newline = input.find('\n', from);
  if (newline == std::string_view::npos) {
    // Without this limit, a peer that sends text with no newline would keep the caller buffering
    // without end.
    if (input.size() - from > kLongestLine) throw RmtGarbled("an answer line without an end");
    return std::nullopt;
  }
  if (newline - from > kLongestLine) throw RmtGarbled("an answer line without an end");
  return input.substr(from, newline - from);
}

std::int64_t numberIn(std::string_view digits) {
  std::int64_t value = 0;
  const char* end = digits.data() + digits.size();
  const auto [stop, error] = std::from_chars(digits.data(), end, value);
  // The number must fill the whole text: "12x", an empty text and a value beyond 64 bits are
  // refused. A minus sign passes, so RmtClient checks the range itself.
  if (digits.empty() || error != std::errc() || stop != end) {
    throw RmtGarbled("\"" + std::string(digits) + "\" where a number belongs");
  }
  return value;
}

}  // namespace

std::string rmtOpenReadOnly(std::string_view path) {
  return "O" + std::string(path) + "\n0\n";
}

std::string rmtClose() {
  return "C\n";
}

std::string rmtRead(std::size_t count) {
  return "R" + std::to_string(count) + "\n";
}

std::string rmtSeek(std::int64_t offset, int whence, RmtSeekOrder order) {
  const std::string offsetText = std::to_string(offset);
  const std::string whenceText = std::to_string(whence);
  return order == RmtSeekOrder::whenceFirst ? "L" + whenceText + "\n" + offsetText + "\n"
                                            : "L" + offsetText + "\n" + whenceText + "\n";
}

std::string rmtTapeOperation(int operation, int count) {
  return "I" + std::to_string(operation) + "\n" + std::to_string(count) + "\n";
}

std::string rmtRequestName(std::string_view request) {
  // Only the first line counts: "R10240\n" gives the argument "10240" and the name "a read of
  // 10240 bytes (R)".
  const std::string_view first = request.substr(0, request.find('\n'));
  const std::string argument(first.empty() ? "" : first.substr(1));
  switch (first.empty() ? '\0' : first.front()) {
    case 'O':
      return "the open (O)";
    case 'C':
      return "the close (C)";
    case 'R':
      return "a read of " + argument + " bytes (R)";
    case 'L':
      return "a seek (L)";
    case 'I':
      return "tape operation " + argument + " (I)";
    default:
      return "the request \"" + std::string(first.substr(0, 1)) + "\"";
  }
}

std::string rmtSeekOrderProbe() {
  return "L0\n1\n";
}

RmtSeekOrder seekOrderFromProbe(std::int64_t answer) {
  // Any answer but 1 counts as offset-first.
  return answer == 1 ? RmtSeekOrder::whenceFirst : RmtSeekOrder::offsetFirst;
}

std::optional<RmtReply> parseRmtReply(std::string_view input, std::size_t& consumed) {
  const auto head = lineAt(input, 0);
  if (!head) return std::nullopt;
  if (head->empty() || (head->front() != 'A' && head->front() != 'E')) {
    throw RmtGarbled("\"" + std::string(head->substr(0, 40)) + "\" where an answer belongs");
  }
  RmtReply reply;
  reply.accepted = head->front() == 'A';
  reply.number = numberIn(head->substr(1));
  std::size_t used = head->size() + 1;
  if (!reply.accepted) {
    const auto message = lineAt(input, used);
    // The errno line can arrive before its text. consumed is still untouched here, so the caller
    // can parse the same bytes again later.
    if (!message) return std::nullopt;
    reply.message = std::string(*message);
    used += message->size() + 1;
  }
  // For "E2\nNo such file\n" this is 3 + 13 = 16, both newlines counted. After an "A" line it
  // stops where a read's data begins.
  consumed = used;
  return reply;
}

}  // namespace quorvine::tape
