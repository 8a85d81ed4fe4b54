/*
 * Computes a reflected CRC-32 one byte at a time through a 256-entry table built on first use.
 */
#include "Crc32.h"

#include <array>

namespace quorvine::demo {
namespace {

std::array<uint32_t, 256> makeTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}

}  // namespace

uint32_t crc32(std::string_view bytes, uint32_t crc) {
  static const std::array<uint32_t, 256> table = makeTable();
  // Undoes the previous call's final inversion, so a returned value can be passed in to continue.
  crc = ~crc;
  for (char b : bytes) crc = table[(crc ^ static_cast<uint8_t>(b)) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

}  // namespace quorvine::demo
