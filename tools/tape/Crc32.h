#pragma once
// CRC-32 (the zlib/PNG polynomial, computed by zlib), kept running over the pieces of one
// stream: what tells one archive from another by its head and its end (ArchiveIdentity).

#include <cstddef>
#include <cstdint>

namespace quorvine::tape {

class Crc32 {
 public:
  void update(const void* data, std::size_t size);
  std::uint32_t value() const { return value_; }

 private:
  std::uint32_t value_ = 0;
};

}  // namespace quorvine::tape
