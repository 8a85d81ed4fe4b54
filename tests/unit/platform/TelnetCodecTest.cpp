// Telnet framing: what the caller's client sends comes out as data alone, however the reads cut
// it, and data sent goes out with every 255 doubled.

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "platform/TelnetCodec.h"

namespace quorvine::telnet {
namespace {

// Takes ints so that characters and values above 127 can share one list: 255 becomes the byte
// 0xFF. Zeros are kept too, where a plain string literal would end at the first one.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

struct Framed {
  const char* what;
  std::string received;
  std::string data;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the raw
// bytes of the struct.
void PrintTo(const Framed& framed, std::ostream* out) {
  *out << framed.what;
}

class TelnetInput : public ::testing::TestWithParam<Framed> {};

// Every way of cutting the input in two gives the same data: a sequence split across reads
// never leaks into the keys.
TEST_P(TelnetInput, GivesTheDataWhereverTheReadsSplitIt) {
  const Framed& c = GetParam();
  // The cuts 0 and size() hand one of the two calls an empty view, so the unsplit input is tested
  // as well. For a, 255, 255, b a cut at 2 falls inside the pair: the first 255 must wait in the
  // decoder for the second.
  for (size_t cut = 0; cut <= c.received.size(); ++cut) {
    Decoder decoder;
    std::string data;
    decoder.decode(std::string_view(c.received).substr(0, cut), data);
    decoder.decode(std::string_view(c.received).substr(cut), data);
    EXPECT_EQ(data, c.data) << c.what << ", cut at " << cut;
    // Each case ends on a complete sequence, so a decoder still waiting here has misjudged a
    // length.
    EXPECT_FALSE(decoder.midSequence()) << c.what;
  }
}

// The verbs 251 to 254 take an option byte after them, while 241, 246 and 249 do not, so G and O
// survive. From 255, 250 everything is dropped up to 255, 240; a doubled 255 in between does not
// end it, and so the 0 and 80 after it are dropped too.
INSTANTIATE_TEST_SUITE_P(
    Sequences, TelnetInput,
    ::testing::Values(
        Framed{"plain text", "GAME.ZIP\r", "GAME.ZIP\r"},
        Framed{"IAC IAC is the data byte 255", bytes({'a', 255, 255, 'b'}), bytes({'a', 255, 'b'})},
        Framed{"an option request between keys", bytes({'y', 255, 253, 1, '\r'}), "y\r"},
        Framed{"every option verb",
               bytes({255, 251, 3, 255, 252, 1, 255, 253, 0, 255, 254, 34, 'k'}), "k"},
        Framed{"two-byte commands", bytes({255, 241, 'G', 255, 249, 255, 246, 'O'}), "GO"},
        Framed{"a subnegotiation with data-like bytes",
               bytes({'N', 255, 250, 24, 0, 'V', 'T', '1', '0', '0', 255, 240, 'o'}), "No"},
        Framed{"255 inside a subnegotiation", bytes({255, 250, 31, 255, 255, 0, 80, 255, 240, 'x'}),
               "x"},
        Framed{"CR NUL and CR LF stay for the key layer", bytes({'\r', 0, '\r', '\n'}),
               bytes({'\r', 0, '\r', '\n'})}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(TelnetInput, KeepsItsPlaceAcrossManySmallReads) {
  Decoder decoder;
  std::string data;
  // Each view covers one byte of the loop variable and is good for that call alone, so the
  // decoder's place must be kept in its own state.
  for (char c : bytes({'A', 255, 250, 24, 1, 255, 240, 255, 255, 'B'}))
    decoder.decode(std::string_view(&c, 1), data);
  EXPECT_EQ(data, bytes({'A', 255, 'B'}));
}

TEST(TelnetOutput, DoublesEvery255AndNothingElse) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  std::string framed = encoded(all);
  // The 255 values from 0 to 254 go out once each and 255 goes out twice: 255 + 2 = 257.
  EXPECT_EQ(framed.size(), 257u);
  EXPECT_EQ(framed.substr(0, 255), all.substr(0, 255));
  EXPECT_EQ(framed.substr(255), bytes({255, 255}));

  Decoder decoder;
  std::string back;
  decoder.decode(framed, back);
  EXPECT_EQ(back, all);
}

TEST(TelnetOutput, BinaryModeRequestAsksBothWays) {
  // 251 offers option 0 for our own direction and 253 asks the other side for it, so both triples
  // are needed.
  EXPECT_EQ(binaryModeRequest(), bytes({255, 251, 0, 255, 253, 0}));
}

}  // namespace
}  // namespace quorvine::telnet
