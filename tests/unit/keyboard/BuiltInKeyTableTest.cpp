// The built-in key table is sorted when the program is compiled and searched by halves: every
// form it lists must still be found, with its Alt form, and every start of one must wait.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "platform/KeyDecoder.h"

namespace quorvine {
namespace {

using namespace std::string_literals;

const Instant start = std::chrono::seconds(100);

std::vector<DecodedKey> decode(const std::string& bytes) {
  KeyDecoder decoder({});
  std::vector<DecodedKey> out;
  decoder.feed(bytes, start, out);
  decoder.settle(start + std::chrono::seconds(1), out);
  return out;
}

// Of two equal forms the first listed wins, as terminfo's win over the built-in ones.
std::map<std::string, int> firstOfEach() {
  std::map<std::string, int> first;
  for (const KeySequence& key : builtInKeySequences()) first.emplace(key.bytes, key.scanCode);
  return first;
}

TEST(BuiltInKeyTable, EveryFormAndItsAltFormIsFound) {
  const auto keys = firstOfEach();
  ASSERT_GT(keys.size(), 800u);
  for (const auto& [bytes, scanCode] : keys) {
    for (const std::string& form : {bytes, "\x1b" + bytes}) {
      const auto out = decode(form);
      ASSERT_EQ(out.size(), 1u) << ::testing::PrintToString(form);
      EXPECT_EQ(out[0].text, (std::string{'\0', static_cast<char>(scanCode)}))
          << ::testing::PrintToString(form);
      EXPECT_EQ(out[0].hotKey, scanCode == hotKeyScanCode) << ::testing::PrintToString(form);
    }
  }
}

TEST(BuiltInKeyTable, EveryStartOfAFormWaitsForMore) {
  for (const auto& [bytes, scanCode] : firstOfEach()) {
    for (size_t length = 1; length < bytes.size(); ++length) {
      KeyDecoder decoder({});
      std::vector<DecodedKey> out;
      decoder.feed(bytes.substr(0, length), start, out);
      EXPECT_TRUE(out.empty()) << ::testing::PrintToString(bytes.substr(0, length));
      EXPECT_TRUE(decoder.deadline().has_value())
          << ::testing::PrintToString(bytes.substr(0, length));
    }
  }
}

TEST(BuiltInKeyTable, NearMissesAreNotKeys) {
  // Past the last form, between two forms, and a form with one byte too many.
  for (const std::string& bytes : {"\x1b[99~"s, "\x1b[1;17A"s, "\x1b[1;2Ax"s, "\x1bOz"s}) {
    const auto out = decode(bytes);
    ASSERT_FALSE(out.empty());
    if (bytes == "\x1b[1;2Ax") {
      EXPECT_EQ(out[0].text, (std::string{'\0', 72}));
      continue;
    }
    EXPECT_EQ(out[0].text, "\x1b") << ::testing::PrintToString(bytes);
  }
}

}  // namespace
}  // namespace quorvine
