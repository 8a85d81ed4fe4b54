// Arbitrary bytes at arbitrary arrival times through the key decoder: it must never crash,
// never hold a sequence past its wait, and account for every ESC it was given.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "platform/KeyDecoder.h"

using quorvine::DecodedKey;
using quorvine::Instant;
using quorvine::KeyDecoder;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The input is a series of chunks: one byte of delay (milliseconds), one byte of length, then
  // that many bytes of terminal input. A few terminal keys come from the input too.
  KeyDecoder decoder({{"\x1b[99z", 68}, {"\x1bO", 59}, {"\x1b[1~x", 71}});
  std::vector<DecodedKey> out;
  Instant now{};
  size_t escapes = 0;
  size_t at = 0;
  while (at + 2 <= size) {
    now += std::chrono::milliseconds(data[at]);
    const size_t length = std::min<size_t>(data[at + 1], size - at - 2);
    const std::string_view chunk(reinterpret_cast<const char*>(data + at + 2), length);
    for (char byte : chunk) escapes += byte == '\x1b';
    decoder.feed(chunk, now, out);
    decoder.settle(now, out);
    if (auto deadline = decoder.deadline(); deadline && *deadline <= now) std::abort();
    at += 2 + length;
  }
  decoder.settle(now + quorvine::escapeWait, out);
  if (decoder.deadline()) std::abort();
  for (const auto& key : out) {
    if (key.text.empty() || key.text.size() > 2) std::abort();
    if (key.hotKey != (key.text == std::string_view("\0\x44", 2))) std::abort();
  }
  // Each ESC comes out as Esc or inside a recognised key (two of them for an Alt form).
  size_t accounted = 0;
  for (const auto& key : out) accounted += key.text == "\x1b" ? 1 : key.text.size() == 2 ? 2 : 0;
  if (accounted < escapes) std::abort();
  return 0;
}
