// The read-back check's CRC-32C: the instruction's three side-by-side streams and their join
// against the table, for pieces short and long and split anywhere around a stream's length.

#include <gtest/gtest.h>

#include <string>

#include "tools/tape/Crc32c.h"

namespace quorvine::tape {
namespace {

std::string sample(size_t size) {
  std::string data(size, '\0');
  uint32_t state = 54321;
  for (char& c : data) {
    state = state * 1103515245u + 12345u;
    c = static_cast<char>(state >> 23);
  }
  return data;
}

uint32_t byTable(const std::string& data) {
  return ~crc32cByTable(0xFFFFFFFFu, data.data(), data.size());
}

TEST(Crc32c, GivesTheCheckValueAndMatchesTheTableWhateverTheLengthAndSplit) {
  Crc32c check;
  check.update("123456789", 9);
  EXPECT_EQ(check.value(), 0xE3069283u);

  // Three streams of 8 KiB make one step; lengths about one, two and several steps.
  constexpr size_t kStep = 3 * 8192;
  const size_t sizes[] = {0, 1, 7, 8, 9, kStep - 1, kStep, kStep + 1, 2 * kStep + 13, 1 << 20};
  for (const size_t size : sizes) {
    const std::string data = sample(size);
    const size_t splits[] = {0, 1, 8191, size / 2, size > 5 ? size - 5 : size, size};
    for (size_t split : splits) {
      if (split > size) continue;
      Crc32c crc;
      crc.update(data.data(), split);
      crc.update(data.data() + split, size - split);
      ASSERT_EQ(crc.value(), byTable(data)) << "size " << size << " split " << split;
    }
  }
}

}  // namespace
}  // namespace quorvine::tape
