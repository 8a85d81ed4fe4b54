// Arbitrary caller bytes at arbitrary arrival times through the escape-sequence filter: it must
// never crash, never hold anything past its wait, hand on keys of one byte each, and never hand
// on more bytes than it was given.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "door/CallerSequences.h"

using quorvine::CallerSequences;
using quorvine::Instant;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Chunks as in the key decoder's target: one byte of delay (milliseconds, times four so that
  // the wait is crossed), one byte of length, then that many bytes from the caller.
  CallerSequences sequences;
  std::vector<std::string> out;
  Instant now{};
  size_t given = 0;
  size_t at = 0;
  while (at + 2 <= size) {
    now += std::chrono::milliseconds(4 * data[at]);
    const size_t length = std::min<size_t>(data[at + 1], size - at - 2);
    const std::string_view chunk(reinterpret_cast<const char*>(data + at + 2), length);
    for (char byte : chunk) sequences.take(byte, now, out);
    given += length;
    sequences.settle(now, out);
    if (auto deadline = sequences.deadline(); deadline && *deadline <= now) std::abort();
    at += 2 + length;
  }
  sequences.settle(now + quorvine::callerEscapeWait, out);
  if (sequences.deadline()) std::abort();
  for (const auto& key : out)
    if (key.size() != 1) std::abort();
  if (out.size() > given) std::abort();
  return 0;
}
