/*
 * Advances a running CRC-32C over successive pieces of data, by the SSE4.2 instruction where the
 * processor has it and by a table otherwise. Both ways take and return the raw state, without the
 * final inversion, so they are interchangeable between pieces.
 */
#include "tools/tape/Crc32c.h"

#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <nmmintrin.h>
#endif

namespace quorvine::tape {

namespace {

using Table = std::array<std::uint32_t, 256>;

// Entry 128 shows the loop: seven shifts bring 0x80 down to 1, and the eighth step yields the
// polynomial 0x82F63B78 itself.
constexpr Table makeTable() {
  Table t{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? 0x82F63B78u ^ (c >> 1) : c >> 1;
    t[n] = c;
  }
  return t;
}

constexpr Table kTable = makeTable();

#if defined(__x86_64__)
// Call only after kHasInstruction is checked; elsewhere the instruction is illegal. memcpy permits
// data at any alignment.
__attribute__((target("sse4.2"))) std::uint32_t byInstruction(std::uint32_t state,
                                                              const unsigned char* bytes,
                                                              std::size_t size) {
  std::uint64_t crc = state;
  for (; size >= 8; bytes += 8, size -= 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    crc = _mm_crc32_u64(crc, word);
  }
  auto narrow = static_cast<std::uint32_t>(crc);
  for (; size > 0; ++bytes, --size) narrow = _mm_crc32_u8(narrow, *bytes);
  return narrow;
}

const bool kHasInstruction = __builtin_cpu_supports("sse4.2");
#endif

}  // namespace

// From state 0xFFFFFFFF, byte 0x61 picks entry 0x9E, which is XORed with 0x00FFFFFF.
std::uint32_t crc32cByTable(std::uint32_t state, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  for (; size > 0; ++bytes, --size) state = kTable[(state ^ *bytes) & 0xFFu] ^ (state >> 8);
  return state;
}

void Crc32c::update(const void* data, std::size_t size) {
#if defined(__x86_64__)
  if (kHasInstruction) {
    state_ = byInstruction(state_, static_cast<const unsigned char*>(data), size);
    return;
  }
#endif
  state_ = crc32cByTable(state_, data, size);
}

}  // namespace quorvine::tape
