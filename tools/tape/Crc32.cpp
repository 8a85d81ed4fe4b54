#include "tools/tape/Crc32.h"

#include <array>
#include <bit>
#include <cstring>

namespace quorvine::tape {

namespace {

using Tables = std::array<std::array<std::uint32_t, 256>, 8>;

// Table k gives the CRC of a byte followed by k zero bytes, so eight bytes are folded in with
// eight look-ups: the byte-at-a-time loop was most of a catalogue restore's time.
constexpr Tables makeTables() {
  Tables t{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[0][n] = c;
  }
  for (std::size_t k = 1; k < t.size(); ++k)
    for (std::uint32_t n = 0; n < 256; ++n)
      t[k][n] = (t[k - 1][n] >> 8) ^ t[0][t[k - 1][n] & 0xFFu];
  return t;
}

constexpr Tables kTables = makeTables();

std::uint32_t littleEndian32(const unsigned char* p) {
  std::uint32_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
  return v;
}

}  // namespace

void Crc32::update(const void* data, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  std::uint32_t crc = state_;
  for (; size >= 8; bytes += 8, size -= 8) {
    std::uint32_t one = littleEndian32(bytes) ^ crc;
    std::uint32_t two = littleEndian32(bytes + 4);
    crc = kTables[7][one & 0xFFu] ^ kTables[6][(one >> 8) & 0xFFu] ^
          kTables[5][(one >> 16) & 0xFFu] ^ kTables[4][one >> 24] ^ kTables[3][two & 0xFFu] ^
          kTables[2][(two >> 8) & 0xFFu] ^ kTables[1][(two >> 16) & 0xFFu] ^ kTables[0][two >> 24];
  }
  for (; size > 0; ++bytes, --size) crc = kTables[0][(crc ^ *bytes) & 0xFFu] ^ (crc >> 8);
  state_ = crc;
}

}  // namespace quorvine::tape
