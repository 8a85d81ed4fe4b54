#pragma once
// CRC-32C (the Castagnoli polynomial), kept running over the pieces of one stream: the check of
// /v=1 that the copy read back from disk is the copy written. x86-64 computes it with its
// crc32 instruction, eight bytes a step in three streams side by side, so the check costs a
// fraction of the disk's time; other machines use tables.

#include <cstddef>
#include <cstdint>

namespace quorvine::tape {

class Crc32c {
 public:
  void update(const void* data, std::size_t size);
  std::uint32_t value() const { return ~state_; }

 private:
  std::uint32_t state_ = 0xFFFFFFFFu;
};

// The table version, whatever the machine: what the instruction's results are tested against.
std::uint32_t crc32cByTable(std::uint32_t state, const void* data, std::size_t size);

}  // namespace quorvine::tape
