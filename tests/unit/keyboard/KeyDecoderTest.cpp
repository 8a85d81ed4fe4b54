// The decoder on its own: terminal byte sequences, with the times they arrive, into key texts.

#include <gtest/gtest.h>

#include <random>

#include "platform/KeyDecoder.h"

namespace quorvine {
namespace {

using std::chrono::milliseconds;
using namespace std::string_literals;

// The bytes of one feed() call. A case must list its chunks in order of time, since decodeAll()
// counts the final wait from the last one.
struct Chunk {
  std::string bytes;
  int atMs;  // arrival, after the first chunk
};

// A plain key needs only its text, as in {"a"}. The flag has to be set for F10, because
// expectKeys() compares it along with the text.
struct Expected {
  std::string text;
  bool hotKey = false;
};

// Keys without a character of their own come out as two bytes, zero and the scan code: key(72) is
// "\0H". The braces make a list of two characters; parentheses would mean a count and a fill
// character. The cast is needed for codes above 127, such as F11's 133.
Expected key(int scanCode) {
  return {std::string{'\0', static_cast<char>(scanCode)}};
}
// 0x44 is 68, F10's scan code. The s suffix keeps the leading zero byte; taken as a plain C string
// the text would end there and be empty.
const Expected hotKey{"\0\x44"s, true};
const Expected esc{"\x1b"};

struct DecodeCase {
  const char* name;
  std::vector<Chunk> chunks;
  std::vector<Expected> keys;  // after every wait has ended
};

// googletest prints a parameter through this operator, so a failure shows the case's name instead
// of a dump of its contents.
std::ostream& operator<<(std::ostream& os, const DecodeCase& c) {
  return os << c.name;
}

const Instant start = std::chrono::seconds(100);

// Nothing is settled between chunks, so a wait that runs out there has to be noticed by the next
// feed() from the time it is given. The closing settle() comes 1000 ms after the last chunk, far
// past the 50 ms an ESC waits, and forces out whatever is still pending.
std::vector<DecodedKey> decodeAll(KeyDecoder& decoder, const std::vector<Chunk>& chunks) {
  std::vector<DecodedKey> out;
  int last = 0;
  for (const auto& chunk : chunks) {
    decoder.feed(chunk.bytes, start + milliseconds(chunk.atMs), out);
    last = chunk.atMs;
  }
  decoder.settle(start + milliseconds(last + 1000), out);
  return out;
}

void expectKeys(const std::vector<DecodedKey>& got, const std::vector<Expected>& want) {
  // A failed ASSERT leaves only this helper, which is enough to keep the loop from indexing past
  // the end of a shorter result; the calling test goes on.
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].text, want[i].text) << "key " << i;
    EXPECT_EQ(got[i].hotKey, want[i].hotKey) << "key " << i;
  }
}

class DecodeTable : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTable, GivesTheKeyTexts) {
  KeyDecoder decoder({});
  expectKeys(decodeAll(decoder, GetParam().chunks), GetParam().keys);
  // Once every wait has ended nothing may be pending, so no deadline may remain either.
  EXPECT_FALSE(decoder.deadline().has_value());
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(OrdinaryBytes, DecodeTable, ::testing::Values(
    DecodeCase{"letter", {{"a", 0}}, {{"a"}}},
    DecodeCase{"del_is_backspace", {{"\x7f", 0}}, {{"\x08"}}},
    DecodeCase{"backspace_stays", {{"\x08", 0}}, {{"\x08"}}},
    DecodeCase{"carriage_return", {{"\r", 0}}, {{"\r"}}},
    DecodeCase{"zero_byte", {{"\0"s, 0}}, {{"\0"s}}},
    DecodeCase{"high_byte", {{"\xe9", 0}}, {{"\xe9"}}},
    DecodeCase{"several", {{"Ab\r\n", 0}}, {{"A"}, {"b"}, {"\r"}, {"\n"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// F1 to F4 arrive in several forms that must give the same code, and modifiers are dropped:
// Shift-F1 gives 59, just as F1 does. The codes run from 59 for F1 to 67 for F9, while F11 and F12
// are 133 and 134. F10, which would be 68, is tested with the hot key.
INSTANTIATE_TEST_SUITE_P(FunctionKeys, DecodeTable, ::testing::Values(
    DecodeCase{"f1_ss3", {{"\x1bOP", 0}}, {key(59)}},
    DecodeCase{"f2_ss3", {{"\x1bOQ", 0}}, {key(60)}},
    DecodeCase{"f3_ss3", {{"\x1bOR", 0}}, {key(61)}},
    DecodeCase{"f4_ss3", {{"\x1bOS", 0}}, {key(62)}},
    DecodeCase{"f1_vt220", {{"\x1b[11~", 0}}, {key(59)}},
    DecodeCase{"f2_vt220", {{"\x1b[12~", 0}}, {key(60)}},
    DecodeCase{"f3_vt220", {{"\x1b[13~", 0}}, {key(61)}},
    DecodeCase{"f4_vt220", {{"\x1b[14~", 0}}, {key(62)}},
    DecodeCase{"f1_linux", {{"\x1b[[A", 0}}, {key(59)}},
    DecodeCase{"f2_linux", {{"\x1b[[B", 0}}, {key(60)}},
    DecodeCase{"f3_linux", {{"\x1b[[C", 0}}, {key(61)}},
    DecodeCase{"f4_linux", {{"\x1b[[D", 0}}, {key(62)}},
    DecodeCase{"f5_linux", {{"\x1b[[E", 0}}, {key(63)}},
    DecodeCase{"shift_f1_xterm", {{"\x1b[1;2P", 0}}, {key(59)}},
    DecodeCase{"ctrl_f4_xterm", {{"\x1b[1;5S", 0}}, {key(62)}},
    DecodeCase{"f5", {{"\x1b[15~", 0}}, {key(63)}},
    DecodeCase{"f6", {{"\x1b[17~", 0}}, {key(64)}},
    DecodeCase{"f7", {{"\x1b[18~", 0}}, {key(65)}},
    DecodeCase{"f8", {{"\x1b[19~", 0}}, {key(66)}},
    DecodeCase{"f9", {{"\x1b[20~", 0}}, {key(67)}},
    DecodeCase{"f11", {{"\x1b[23~", 0}}, {key(133)}},
    DecodeCase{"f12", {{"\x1b[24~", 0}}, {key(134)}},
    DecodeCase{"ctrl_f5", {{"\x1b[15;5~", 0}}, {key(63)}}),
    [](const auto& info) { return std::string(info.param.name); });

// The last case puts two forms with a common start back to back: Home's ESC [ 1 ~ and F1's ESC [ 1
// 1 ~ differ only from the fourth byte on, so the decoder may not decide at the "1".
INSTANTIATE_TEST_SUITE_P(EditingKeys, DecodeTable, ::testing::Values(
    DecodeCase{"up", {{"\x1b[A", 0}}, {key(72)}},
    DecodeCase{"down", {{"\x1b[B", 0}}, {key(80)}},
    DecodeCase{"right", {{"\x1b[C", 0}}, {key(77)}},
    DecodeCase{"left", {{"\x1b[D", 0}}, {key(75)}},
    DecodeCase{"up_application", {{"\x1bOA", 0}}, {key(72)}},
    DecodeCase{"down_application", {{"\x1bOB", 0}}, {key(80)}},
    DecodeCase{"right_application", {{"\x1bOC", 0}}, {key(77)}},
    DecodeCase{"left_application", {{"\x1bOD", 0}}, {key(75)}},
    DecodeCase{"ctrl_up", {{"\x1b[1;5A", 0}}, {key(72)}},
    DecodeCase{"shift_left", {{"\x1b[1;2D", 0}}, {key(75)}},
    DecodeCase{"home_csi", {{"\x1b[H", 0}}, {key(71)}},
    DecodeCase{"home_1", {{"\x1b[1~", 0}}, {key(71)}},
    DecodeCase{"home_7", {{"\x1b[7~", 0}}, {key(71)}},
    DecodeCase{"home_ss3", {{"\x1bOH", 0}}, {key(71)}},
    DecodeCase{"end_csi", {{"\x1b[F", 0}}, {key(79)}},
    DecodeCase{"end_4", {{"\x1b[4~", 0}}, {key(79)}},
    DecodeCase{"end_8", {{"\x1b[8~", 0}}, {key(79)}},
    DecodeCase{"end_ss3", {{"\x1bOF", 0}}, {key(79)}},
    DecodeCase{"page_up", {{"\x1b[5~", 0}}, {key(73)}},
    DecodeCase{"page_down", {{"\x1b[6~", 0}}, {key(81)}},
    DecodeCase{"insert", {{"\x1b[2~", 0}}, {key(82)}},
    DecodeCase{"delete", {{"\x1b[3~", 0}}, {key(83)}},
    DecodeCase{"home_then_f1", {{"\x1b[1~\x1b[11~", 0}}, {key(71), key(59)}}),
    [](const auto& info) { return std::string(info.param.name); });

// F10 stays the hot key with each modifier parameter from 2 to 8. In alt_f10_as_leading_esc the
// extra ESC stands for Alt and is part of the key, so no separate Esc may come out.
INSTANTIATE_TEST_SUITE_P(HotKey, DecodeTable, ::testing::Values(
    DecodeCase{"f10", {{"\x1b[21~", 0}}, {hotKey}},
    DecodeCase{"shift_f10", {{"\x1b[21;2~", 0}}, {hotKey}},
    DecodeCase{"alt_f10", {{"\x1b[21;3~", 0}}, {hotKey}},
    DecodeCase{"shift_alt_f10", {{"\x1b[21;4~", 0}}, {hotKey}},
    DecodeCase{"ctrl_f10", {{"\x1b[21;5~", 0}}, {hotKey}},
    DecodeCase{"ctrl_shift_f10", {{"\x1b[21;6~", 0}}, {hotKey}},
    DecodeCase{"ctrl_alt_f10", {{"\x1b[21;7~", 0}}, {hotKey}},
    DecodeCase{"ctrl_shift_alt_f10", {{"\x1b[21;8~", 0}}, {hotKey}},
    DecodeCase{"shift_f10_linux", {{"\x1b[34~", 0}}, {hotKey}},
    DecodeCase{"ctrl_f10_rxvt", {{"\x1b[21^", 0}}, {hotKey}},
    DecodeCase{"alt_f10_as_leading_esc", {{"\x1b\x1b[21~", 0}}, {hotKey}},
    DecodeCase{"between_letters", {{"a\x1b[21~b", 0}}, {{"a"}, hotKey, {"b"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// The 50 ms wait excludes its end: "[A" at 49 ms still completes Up, but at 50 ms the ESC is
// settled first and "[" and "A" become ordinary keys. The wait is not renewed by later bytes, so
// the five pieces of split_byte_by_byte must fit into one, the last arriving at 40 ms. In
// esc_then_key_after_wait the first ESC is already settled at 70 ms and does not turn Down into
// its Alt form.
INSTANTIATE_TEST_SUITE_P(Timing, DecodeTable, ::testing::Values(
    DecodeCase{"lone_esc", {{"\x1b", 0}}, {esc}},
    DecodeCase{"esc_then_letter_late", {{"\x1b", 0}, {"[", 60}}, {esc, {"["}}},
    DecodeCase{"esc_then_sequence_at_deadline", {{"\x1b", 0}, {"[A", 50}}, {esc, {"["}, {"A"}}},
    DecodeCase{"split_after_esc", {{"\x1b", 0}, {"[A", 49}}, {key(72)}},
    DecodeCase{"split_inside", {{"\x1b[2", 0}, {"1~", 30}}, {hotKey}},
    DecodeCase{"split_byte_by_byte", {{"\x1b", 0}, {"[", 10}, {"1", 20}, {"5", 30}, {"~", 40}},
               {key(63)}},
    DecodeCase{"two_escs", {{"\x1b\x1b", 0}}, {esc, esc}},
    DecodeCase{"esc_twice_apart", {{"\x1b", 0}, {"\x1b", 30}}, {esc, esc}},
    DecodeCase{"esc_then_key_after_wait", {{"\x1b", 0}, {"\x1b[B", 70}}, {esc, key(80)}}),
    [](const auto& info) { return std::string(info.param.name); });

// When no form fits, only the ESC is given out as Esc and the bytes behind it are read afresh.
// That is why broken_then_known still finds Up after the stray "[", "1" and ";", and why DEL after
// an ESC still becomes backspace.
INSTANTIATE_TEST_SUITE_P(UnknownSequences, DecodeTable, ::testing::Values(
    DecodeCase{"esc_letter", {{"\x1bx", 0}}, {esc, {"x"}}},
    DecodeCase{"unknown_csi", {{"\x1b[99~", 0}}, {esc, {"["}, {"9"}, {"9"}, {"~"}}},
    DecodeCase{"unknown_modifier", {{"\x1b[21;1x", 0}},
               {esc, {"["}, {"2"}, {"1"}, {";"}, {"1"}, {"x"}}},
    DecodeCase{"broken_then_known", {{"\x1b[1;\x1b[A", 0}}, {esc, {"["}, {"1"}, {";"}, key(72)}},
    DecodeCase{"esc_del", {{"\x1b\x7f", 0}}, {esc, {"\x08"}}},
    DecodeCase{"incomplete_at_deadline", {{"\x1b[1;5", 0}}, {esc, {"["}, {"1"}, {";"}, {"5"}}}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(KeyDecoderWait, EscWaitsFiftyMillisecondsFromItsArrival) {
  KeyDecoder decoder({});
  std::vector<DecodedKey> out;
  decoder.feed("\x1b", start, out);
  EXPECT_TRUE(out.empty());
  ASSERT_EQ(decoder.deadline(), start + milliseconds(50));

  decoder.settle(start + milliseconds(49), out);
  EXPECT_TRUE(out.empty()) << "settled before the wait was over";
  // At 49 ms the ESC is still pending, so "[" joins it as the start of a sequence instead of
  // coming out as a key.
  decoder.feed("[", start + milliseconds(49), out);
  EXPECT_EQ(decoder.deadline(), start + milliseconds(50)) << "a later byte moved the deadline";

  decoder.settle(start + milliseconds(50), out);
  expectKeys(out, {esc, {"["}});
  EXPECT_FALSE(decoder.deadline().has_value());
}

TEST(KeyDecoderWait, FinishedSequenceNeedsNoWait) {
  KeyDecoder decoder({});
  std::vector<DecodedKey> out;
  // The sequence ending in "99~" can no longer grow into a known form, so its bytes must come out
  // during feed() itself; settle() is not called here.
  decoder.feed("\x1b[A\x1b[99~", start, out);
  expectKeys(out, {key(72), esc, {"["}, {"9"}, {"9"}, {"~"}});
  EXPECT_FALSE(decoder.deadline().has_value()) << "an unknown complete CSI left a wait behind";
}

TEST(KeyDecoderTerminalKeys, TerminalSequencesAreKnownAndWin) {
  // A terminal whose F10 sends something none of the common forms use, and whose Home sends
  // what is F1 elsewhere.
  KeyDecoder decoder({{"\x1b[99z", 68}, {"\x1b[11~", 71}, {"\x08", 75}});
  std::vector<DecodedKey> out;
  // Scan code 68 is what makes the unusual form the hot key. ESC [ 1 1 ~ gives the terminal's 71,
  // not the built-in 59. The entry for the single byte 0x08 must be ignored, or backspace would
  // turn into Left.
  decoder.feed("\x1b[99z\x1b[11~\x08", start, out);
  expectKeys(out, {hotKey, key(71), {"\x08"}});
}

// Bytes drawn mostly from what escape sequences are made of, so that random input keeps
// running into prefixes, matches and near misses.
std::string randomInput(std::mt19937& random, size_t length) {
  // Repeated characters are drawn more often, ESC three times as often as a digit. The s suffix
  // keeps the zero byte at the end.
  static const std::string alphabet = "\x1b\x1b\x1b[[O0123456789;~^$@ABCDEFHPQRSabcdxz\x7f\r\0"s;
  // The alphabet has 41 characters, so pick gives 0 to 61; the 21 values from 41 up, about a
  // third, stand for an arbitrary byte.
  std::uniform_int_distribution<int> pick(0, static_cast<int>(alphabet.size()) + 20);
  std::string bytes;
  for (size_t i = 0; i < length; ++i) {
    const int n = pick(random);
    bytes += n < static_cast<int>(alphabet.size()) ? alphabet[n] : static_cast<char>(random());
  }
  return bytes;
}

TEST(KeyDecoderProperties, SplittingTheInputChangesNothing) {
  // The fixed seed gives the same inputs on each run, so a failure can be repeated.
  std::mt19937 random(20240607);
  for (int round = 0; round < 500; ++round) {
    const std::string input = randomInput(random, 1 + random() % 40);
    KeyDecoder whole({});
    std::vector<DecodedKey> atOnce;
    whole.feed(input, start, atOnce);
    whole.settle(start + std::chrono::seconds(1), atOnce);

    KeyDecoder split({});
    std::vector<DecodedKey> piecewise;
    // Each byte arrives at the same instant, so no wait can end between two of them and only the
    // splitting differs. The view points at the loop variable and is valid only during the call.
    for (char byte : input) split.feed(std::string_view(&byte, 1), start, piecewise);
    split.settle(start + std::chrono::seconds(1), piecewise);

    ASSERT_EQ(atOnce.size(), piecewise.size()) << ::testing::PrintToString(input);
    for (size_t i = 0; i < atOnce.size(); ++i) {
      ASSERT_EQ(atOnce[i].text, piecewise[i].text) << ::testing::PrintToString(input);
    }
    EXPECT_FALSE(whole.deadline().has_value());
  }
}

TEST(KeyDecoderProperties, EveryByteOutsideASequenceIsDelivered) {
  // With the wait over before each byte, nothing can form a sequence: every byte must come out
  // on its own, in order, ESC as Esc.
  std::mt19937 random(7);
  for (int round = 0; round < 200; ++round) {
    const std::string input = randomInput(random, 1 + random() % 40);
    KeyDecoder decoder({});
    std::vector<DecodedKey> out;
    for (size_t i = 0; i < input.size(); ++i) {
      // Bytes come 100 ms apart, twice the wait, so a pending ESC is settled before the next byte
      // is looked at.
      decoder.feed(input.substr(i, 1), start + milliseconds(100 * static_cast<int>(i)), out);
    }
    decoder.settle(start + std::chrono::hours(1), out);
    ASSERT_EQ(out.size(), input.size()) << ::testing::PrintToString(input);
    for (size_t i = 0; i < input.size(); ++i) {
      // DEL is the one byte that changes, into backspace. The count-and-character constructor
      // keeps a zero byte as a text of length one.
      const std::string want = input[i] == '\x7f' ? "\x08" : std::string(1, input[i]);
      ASSERT_EQ(out[i].text, want) << ::testing::PrintToString(input) << " at " << i;
    }
  }
}

}  // namespace
}  // namespace quorvine
