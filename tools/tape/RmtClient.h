#pragma once
// The remote tape protocol spoken over a channel: each call sends one request and waits for its
// answer. The client knows nothing of hosts or tapes; its caller names them in its messages.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "tools/tape/RmtChannel.h"
#include "tools/tape/RmtProtocol.h"

namespace quorvine::tape {

class RmtError : public std::runtime_error {
 public:
  enum class Kind {
    refused,  // the server answered "E": remoteErrno() and what() are its errno and text
    lost,     // the connection ended
    garbled,  // the answer was not the protocol
  };
  RmtError(Kind kind, int remoteErrno, const std::string& text, std::string request)
      : std::runtime_error(text),
        kind_(kind),
        remoteErrno_(remoteErrno),
        request_(std::move(request)) {}
  Kind kind() const { return kind_; }
  int remoteErrno() const { return remoteErrno_; }
  // The request that was refused, or after which the connection failed (rmtRequestName).
  const std::string& request() const { return request_; }

 private:
  Kind kind_;
  int remoteErrno_;
  std::string request_;
};

class RmtClient {
 public:
  explicit RmtClient(RmtChannel& channel) : channel_(channel) {}

  // Opens `path` on the server for reading. Each call raises RmtError when it fails; after a
  // lost or garbled answer every later call fails the same way at once.
  void open(std::string_view path);
  void close();
  // Up to `size` bytes (one record of a tape) into `buffer`; 0 at a file mark or end of file.
  std::size_t read(char* buffer, std::size_t size);
  // lseek() there, in the argument order this server reads (see probeSeekOrder).
  std::uint64_t seek(std::int64_t offset, int whence);
  // Learns the server's seek argument order; leaves the position at the start. Only right
  // after an open.
  void probeSeekOrder();
  void tapeOperation(int operation, int count);

  RmtSeekOrder seekOrder() const { return order_; }

 private:
  RmtReply call(const std::string& request);
  // Takes `count` bytes that follow an answer into `buffer`.
  void receiveData(char* buffer, std::size_t count);
  bool fill();
  [[noreturn]] void broken(RmtError::Kind kind, const std::string& why);

  RmtChannel& channel_;
  std::string input_;  // received and not used yet
  std::size_t used_ = 0;
  RmtSeekOrder order_ = RmtSeekOrder::whenceFirst;
  std::string request_;        // the name of the request last sent
  std::string brokenBecause_;  // set once the stream is no longer usable
  RmtError::Kind brokenKind_ = RmtError::Kind::lost;
};

}  // namespace quorvine::tape
