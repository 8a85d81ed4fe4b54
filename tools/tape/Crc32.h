#pragma once
// CRC-32 (the zlib/PNG polynomial), kept running over the pieces of one stream. tar stores no
// checksum of the data, so /v=1 compares the CRC taken while extracting with one taken on
// read-back.

#include <cstddef>
#include <cstdint>

namespace quorvine::tape {

class Crc32 {
 public:
  void update(const void* data, std::size_t size);
  std::uint32_t value() const { return ~state_; }

 private:
  std::uint32_t state_ = 0xFFFFFFFFu;
};

}  // namespace quorvine::tape
