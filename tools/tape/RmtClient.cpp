/*
 * Runs remote tape requests one at a time over a byte channel. Each operation passes its request
 * text to call(), which sends it and reads into input_ until a whole answer can be parsed. input_
 * and used_ keep bytes between steps, so data that arrived together with a read's answer is not
 * lost. A refusal leaves the connection usable; a lost or garbled stream does not.
 */
#include "tools/tape/RmtClient.h"

#include <algorithm>
#include <cstring>

namespace quorvine::tape {

namespace {

constexpr std::size_t kReceiveChunk = 64 * 1024;

}  // namespace

void RmtClient::broken(RmtError::Kind kind, const std::string& why) {
  brokenKind_ = kind;
  brokenBecause_ = why;
  throw RmtError(kind, 0, why, request_);
}

bool RmtClient::fill() {
  // Dropping only the used bytes keeps a half-received answer at the front, ready to be parsed
  // again from its start.
  input_.erase(0, used_);
  used_ = 0;
  const std::size_t before = input_.size();
  input_.resize(before + kReceiveChunk);
  const std::size_t got = channel_.receive(input_.data() + before, kReceiveChunk);
  input_.resize(before + got);
  return got > 0;
}

RmtReply RmtClient::call(const std::string& request) {
  if (!brokenBecause_.empty()) throw RmtError(brokenKind_, 0, brokenBecause_, request_);
  request_ = rmtRequestName(request);
  if (!channel_.send(request)) broken(RmtError::Kind::lost, "the connection broke");
  for (;;) {
    std::size_t consumed = 0;
    std::optional<RmtReply> reply;
    try {
      reply = parseRmtReply(std::string_view(input_).substr(used_), consumed);
    } catch (const RmtGarbled& garbled) {
      broken(
          RmtError::Kind::garbled,
          std::string("the remote tape server answered outside its protocol: ") + garbled.what());
    }
    if (reply) {
      // Taken off the buffer before a refusal is thrown, or the next request would read this error
      // as its own answer.
      used_ += consumed;
      if (!reply->accepted) {
        throw RmtError(RmtError::Kind::refused, static_cast<int>(reply->number), reply->message,
                       request_);
      }
      return *reply;
    }
    if (!fill()) broken(RmtError::Kind::lost, "the connection broke");
  }
}

void RmtClient::receiveData(char* buffer, std::size_t count) {
  const std::size_t buffered = std::min(count, input_.size() - used_);
  std::memcpy(buffer, input_.data() + used_, buffered);
  used_ += buffered;
  std::size_t have = buffered;
  while (have < count) {
    // Asks for no more than the record still lacks: with 4096 of 10240 bytes buffered, it asks for
    // 6144.
    const std::size_t got = channel_.receive(buffer + have, count - have);
    if (got == 0) broken(RmtError::Kind::lost, "the connection broke in the middle of a record");
    have += got;
  }
}

void RmtClient::open(std::string_view path) {
  call(rmtOpenReadOnly(path));
}

void RmtClient::close() {
  call(rmtClose());
}

std::size_t RmtClient::read(char* buffer, std::size_t size) {
  const RmtReply reply = call(rmtRead(size));
  // Checked before any data is taken, since a larger count would run past the caller's buffer.
  if (reply.number < 0 || static_cast<std::uint64_t>(reply.number) > size) {
    broken(RmtError::Kind::garbled, "the remote tape server announced " +
                                        std::to_string(reply.number) + " bytes for a read of " +
                                        std::to_string(size));
  }
  const auto count = static_cast<std::size_t>(reply.number);
  receiveData(buffer, count);
  return count;
}

std::uint64_t RmtClient::seek(std::int64_t offset, int whence) {
  const RmtReply reply = call(rmtSeek(offset, whence, order_));
  if (reply.number < 0) {
    broken(RmtError::Kind::garbled, "the remote tape server gave a negative offset");
  }
  return static_cast<std::uint64_t>(reply.number);
}

void RmtClient::probeSeekOrder() {
  order_ = seekOrderFromProbe(call(rmtSeekOrderProbe()).number);
  // A whence-first server now stands at byte 1, so go back to 0. With both arguments 0 the request
  // reads the same in either order.
  seek(0, 0);
}

void RmtClient::tapeOperation(int operation, int count) {
  call(rmtTapeOperation(operation, count));
}

}  // namespace quorvine::tape
