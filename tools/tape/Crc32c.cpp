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
std::uint64_t word(const unsigned char* bytes) {
  std::uint64_t value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

__attribute__((target("sse4.2"))) std::uint32_t oneStream(std::uint32_t state,
                                                          const unsigned char* bytes,
                                                          std::size_t size) {
  std::uint64_t crc = state;
  for (; size >= 8; bytes += 8, size -= 8) crc = _mm_crc32_u64(crc, word(bytes));
  auto narrow = static_cast<std::uint32_t>(crc);
  for (; size > 0; ++bytes, --size) narrow = _mm_crc32_u8(narrow, *bytes);
  return narrow;
}

// The instruction takes three cycles to give its result but can start one every cycle, so a
// long piece is taken as three streams of kStreamBytes side by side, each from its own state,
// and their results are joined: the state after A then B is the state after A moved over
// |B| zero bytes, exclusive-or the state after B from zero (the register is linear). Moving a
// state over kStreamBytes is a fixed linear map, kept as four tables of a byte each.
constexpr std::size_t kStreamBytes = 8192;

struct ShiftTables {
  std::uint32_t byByte[4][256];
};

__attribute__((target("sse4.2"))) ShiftTables makeShiftTables() {
  static const unsigned char zeros[kStreamBytes] = {};
  ShiftTables tables{};
  for (int place = 0; place < 4; ++place) {
    std::uint32_t bitImage[8];
    for (int bit = 0; bit < 8; ++bit) {
      bitImage[bit] = oneStream(1u << (8 * place + bit), zeros, kStreamBytes);
    }
    for (unsigned byte = 0; byte < 256; ++byte) {
      std::uint32_t image = 0;
      for (int bit = 0; bit < 8; ++bit) {
        if (byte & (1u << bit)) image ^= bitImage[bit];
      }
      tables.byByte[place][byte] = image;
    }
  }
  return tables;
}

std::uint32_t overOneStream(const ShiftTables& tables, std::uint32_t state) {
  return tables.byByte[0][state & 0xFFu] ^ tables.byByte[1][(state >> 8) & 0xFFu] ^
         tables.byByte[2][(state >> 16) & 0xFFu] ^ tables.byByte[3][state >> 24];
}

__attribute__((target("sse4.2"))) std::uint32_t byInstruction(std::uint32_t state,
                                                              const unsigned char* bytes,
                                                              std::size_t size) {
  if (size >= 3 * kStreamBytes) {
    // Made on the first long piece, not at every start of the program.
    static const ShiftTables tables = makeShiftTables();
    for (; size >= 3 * kStreamBytes; bytes += 3 * kStreamBytes, size -= 3 * kStreamBytes) {
      std::uint64_t a = state, b = 0, c = 0;
      for (std::size_t at = 0; at < kStreamBytes; at += 8) {
        a = _mm_crc32_u64(a, word(bytes + at));
        b = _mm_crc32_u64(b, word(bytes + kStreamBytes + at));
        c = _mm_crc32_u64(c, word(bytes + 2 * kStreamBytes + at));
      }
      const std::uint32_t ab =
          overOneStream(tables, static_cast<std::uint32_t>(a)) ^ static_cast<std::uint32_t>(b);
      state = overOneStream(tables, ab) ^ static_cast<std::uint32_t>(c);
    }
  }
  return oneStream(state, bytes, size);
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
