// The tape adapter's running CRC-32 against the plain bitwise definition, for data split
// anywhere.

#include <gtest/gtest.h>

#include <string>

#include "tools/tape/Crc32.h"

namespace quorvine::tape {
namespace {

// Takes each byte low bit first: a 1 shifted out folds the polynomial in, a 0 only shifts. Empty
// data gives ~0xFFFFFFFF, which is 0.
uint32_t bitwiseCrc(const std::string& data) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char byte : data) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
  }
  return ~crc;
}

std::string sample(size_t size) {
  std::string data(size, '\0');
  uint32_t state = 12345;
  for (char& c : data) {
    state = state * 1103515245u + 12345u;
    // Takes bits 23 to 30, since the low bits of such a generator repeat after short periods.
    c = static_cast<char>(state >> 23);
  }
  return data;
}

TEST(Crc32, MatchesTheBitwiseDefinitionWhateverTheLengthAndSplit) {
  for (size_t size = 0; size <= 40; ++size) {
    const std::string data = sample(size);
    // Splits at 0 and at `size` make one update empty, which must leave the running value
    // unchanged.
    for (size_t split = 0; split <= size; ++split) {
      Crc32 crc;
      crc.update(data.data(), split);
      crc.update(data.data() + split, size - split);
      ASSERT_EQ(crc.value(), bitwiseCrc(data)) << "size " << size << " split " << split;
    }
  }
}

}  // namespace
}  // namespace quorvine::tape
