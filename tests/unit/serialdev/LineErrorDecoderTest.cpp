/*
 * Checks how a received stream with in-band error marks becomes bytes with a lineError flag each.
 * FF FF stands for one data byte FF, FF 00 x for x received in error, and FF 00 00 for a break.
 * The decoder keeps a half-read mark between calls, so the table gives it the same marks whole and
 * cut across reads; further tests cover the mark set from outside, the unframed path and reset.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/posix/LineErrorDecoder.h"

namespace quorvine {
namespace {

struct DecodeCase {
  const char* name;
  std::vector<std::string> reads;  // one entry per read() the device made
  std::string values;
  std::string errors;  // 'x' under each byte that carries a line error
};

void PrintTo(const DecodeCase& c, std::ostream* out) {
  *out << c.name;
}

// One character per byte, in step with the values: "a" followed by a break gives ".x".
std::string errorMarks(const std::vector<ReceivedByte>& bytes) {
  std::string marks;
  for (const auto& b : bytes) marks += b.lineError ? 'x' : '.';
  return marks;
}

class LineErrorDecoding : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(LineErrorDecoding, GivesBytesAndTheirErrors) {
  LineErrorDecoder decoder;
  std::vector<ReceivedByte> out;
  // One decoder takes all the chunks in order, so a mark begun in one read can end in the next.
  for (const auto& chunk : GetParam().reads) decoder.decode(chunk, out);
  std::string values;
  for (const auto& b : out) values += static_cast<char>(b.value);
  EXPECT_EQ(values, GetParam().values);
  EXPECT_EQ(errorMarks(out), GetParam().errors);
}

using namespace std::string_literals;

// Traced for MarkSplitAfterFf: the first read gives "a" and holds back the FF, the second
// completes FF 00 q, so "aq" comes out marked ".x". The s suffix keeps zero bytes that a plain
// literal would end at, and literals are broken before a or b because a hex escape would swallow
// those as digits.
INSTANTIATE_TEST_SUITE_P(
    Marks, LineErrorDecoding,
    ::testing::Values(DecodeCase{"PlainBytes", {"abc"}, "abc", "..."},
                      DecodeCase{"DoubledFfIsOneDataByte",
                                 {"a\xff\xff"
                                  "b"},
                                 "a\xff"
                                 "b",
                                 "..."},
                      DecodeCase{"BadByteIsMarked", {"\xff\x00q"s}, "q", "x"},
                      DecodeCase{"BreakIsZeroWithError", {"a\xff\x00\x00z"s}, "a\0z"s, ".x."},
                      DecodeCase{"MarkedFfStaysFf", {"\xff\x00\xff"s}, "\xff", "x"},
                      DecodeCase{"DoubledFfSplit",
                                 {"\xff",
                                  "\xff"
                                  "a"},
                                 "\xff"
                                 "a",
                                 ".."},
                      DecodeCase{"MarkSplitAfterFf", {"a\xff", "\x00q"s}, "aq", ".x"},
                      DecodeCase{"MarkSplitAfterZero", {"\xff\x00"s, "q"}, "q", "x"},
                      DecodeCase{"MarkSplitIntoThree", {"\xff", "\x00"s, "\x00"s}, "\0"s, "x"},
                      DecodeCase{"EmptyReadKeepsState", {"\xff", "", "\xff"}, "\xff", "."},
                      DecodeCase{"LoneFfKeepsBothBytes", {"\xffq"}, "\xffq", ".."},
                      DecodeCase{"ErrorsDoNotSpread",
                                 {"\xff\x00q"
                                  "r\xff\xff"
                                  "s"s},
                                 "qr\xffs",
                                 "x..."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LineErrorDecoder, OverrunMarksTheNextByteOnly) {
  LineErrorDecoder decoder;
  std::vector<ReceivedByte> out;
  decoder.markNextByte();
  decoder.decode("", out);  // nothing arrived yet: the mark waits
  decoder.decode("ab", out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_TRUE(out[0].lineError);
  EXPECT_FALSE(out[1].lineError);
}

TEST(LineErrorDecoder, OverrunMarksPassedThroughBytes) {
  LineErrorDecoder decoder;
  std::vector<ReceivedByte> out;
  decoder.markNextByte();
  // The pending mark is shared with decode, but FF FF stays two bytes here.
  decoder.passThrough("\xff\xff", out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].value, 0xFF);
  EXPECT_TRUE(out[0].lineError);
  EXPECT_EQ(out[1].value, 0xFF);  // no in-band marks: nothing is undoubled
  EXPECT_FALSE(out[1].lineError);
}

TEST(LineErrorDecoder, ResetForgetsHalfReadMarkAndPendingError) {
  LineErrorDecoder decoder;
  std::vector<ReceivedByte> out;
  decoder.decode(std::string("\xff\x00", 2), out);
  decoder.markNextByte();
  // Without the reset, "a" would end the open FF 00 mark and also meet the pending one, and either
  // would flag it.
  decoder.reset();
  decoder.decode("a", out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].value, 'a');
  EXPECT_FALSE(out[0].lineError);
}

}  // namespace
}  // namespace quorvine
