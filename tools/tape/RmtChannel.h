#pragma once
// The byte stream to a remote tape server: a remote shell's standard input and output, or a
// test's scripted server.

#include <cstddef>
#include <string_view>

namespace quorvine::tape {

class RmtChannel {
 public:
  virtual ~RmtChannel() = default;
  // Sends all of `bytes`; false when the other end has gone.
  virtual bool send(std::string_view bytes) = 0;
  // Waits for bytes and returns up to `capacity` of them; 0 when the other end has gone.
  virtual std::size_t receive(char* buffer, std::size_t capacity) = 0;
};

}  // namespace quorvine::tape
