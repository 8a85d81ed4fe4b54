// Telnet framing: what the caller's client sends comes out as data alone, however the reads cut
// it, and data sent goes out with every 255 doubled.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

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
  for (size_t cut = 0; cut <= c.received.size(); ++cut) {
    Decoder decoder;
    Negotiation options;
    std::string data, reply;
    decoder.decode(std::string_view(c.received).substr(0, cut), data, options, reply);
    decoder.decode(std::string_view(c.received).substr(cut), data, options, reply);
    EXPECT_EQ(data, c.data) << c.what << ", cut at " << cut;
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
  Negotiation options;
  std::string data, reply;
  for (char c : bytes({'A', 255, 250, 24, 1, 255, 240, 255, 255, 'B'}))
    decoder.decode(std::string_view(&c, 1), data, options, reply);
  EXPECT_EQ(data, bytes({'A', 255, 'B'}));
}

TEST(TelnetOutput, DoublesEvery255AndNothingElse) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  std::string framed = encoded(all);
  EXPECT_EQ(framed.size(), 257u);
  EXPECT_EQ(framed.substr(0, 255), all.substr(0, 255));
  EXPECT_EQ(framed.substr(255), bytes({255, 255}));

  Decoder decoder;
  Negotiation options;
  std::string back, reply;
  decoder.decode(framed, back, options, reply);
  EXPECT_EQ(back, all);
}

// Where the caller refused binary, a CR that no LF follows goes out as CR NUL (RFC 854), also
// at the end of a piece, whose next byte is not known yet; CR LF stays CR LF.
TEST(TelnetOutput, WithoutBinaryABareCrIsCrNul) {
  const std::string data = bytes({'a', '\r', 'b', '\r', '\n', 255, '\r', 0, '\r'});
  const std::string framed = encoded(data, false);
  EXPECT_EQ(framed, bytes({'a', '\r', 0, 'b', '\r', '\n', 255, 255, '\r', 0, 0, '\r', 0}));
  size_t total = 0;
  for (size_t at = 0; at < data.size(); ++at) total += framedSize(data, at, false);
  EXPECT_EQ(total, framed.size()) << "framedSize counts what encode writes";
  EXPECT_EQ(encoded(data, true), bytes({'a', '\r', 'b', '\r', '\n', 255, 255, '\r', 0, '\r'}));
}

// Framed as a NVT and read by a NVT peer, every byte comes back: CR NUL is the CR, and a NUL of
// the data after a CR is a NUL of its own.
TEST(TelnetOutput, NvtFramingReadsBackExactly) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  const std::string data = all + bytes({'\r', 0, '\r', '\r', '\n', 0, '\r'});
  Negotiation peer;
  ASSERT_TRUE(peer.takeBinaryState("none"));
  Decoder decoder;
  std::string back, reply;
  decoder.decode(encoded(data, false), back, peer, reply);
  EXPECT_EQ(back, data);
  EXPECT_EQ(reply, "");
}

// The peer's CR NUL is a CR once it has said it does not send binary; before, the NUL is data.
TEST(TelnetInput, WithoutThePeersBinaryItsCrNulIsCr) {
  Decoder decoder;
  Negotiation options;
  std::string data, reply;
  decoder.decode(bytes({'\r', 0, 255, 252, 0}), data, options, reply);
  EXPECT_EQ(reply, bytes({255, 254, 0}));
  decoder.decode(bytes({'\r', 0, 'x', '\r', '\n', 0}), data, options, reply);
  EXPECT_EQ(data, bytes({'\r', 0, '\r', 'x', '\r', '\n', 0}));
}

// ---- Option negotiation ----

struct Exchange {
  std::vector<std::string> requests;  // the peer's, one after the other
  std::string replies;                // all our answers together
};

struct NegotiationCase {
  const char* name;
  bool askFirst;  // we asked for binary before the peer's requests
  Exchange exchange;
  bool sendsBinary, receivesBinary, echoes;
};

void PrintTo(const NegotiationCase& c, std::ostream* out) {
  *out << c.name;
}

std::string request(int verb, int option) {
  return bytes({255, verb, option});
}

constexpr int kWillV = 251, kWontV = 252, kDoV = 253, kDontV = 254;
constexpr int kTerminalTypeOption = 24, kWindowSizeOption = 31, kLineModeOption = 34;

class OptionRequests : public ::testing::TestWithParam<NegotiationCase> {};

TEST_P(OptionRequests, AreAnsweredByRfc1143) {
  const NegotiationCase& c = GetParam();
  Negotiation options;
  Decoder decoder;
  if (c.askFirst) {
    EXPECT_EQ(options.askBinary(), bytes({255, 251, 0, 255, 253, 0}));
  }
  std::string data, reply;
  for (const auto& r : c.exchange.requests) decoder.decode(r, data, options, reply);
  EXPECT_EQ(reply, c.exchange.replies);
  EXPECT_EQ(data, "");
  EXPECT_EQ(options.sendsBinary(), c.sendsBinary);
  EXPECT_EQ(options.receivesBinary(), c.receivesBinary);
  EXPECT_EQ(options.echoes(), c.echoes);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OptionRequests,
    ::testing::Values(
        NegotiationCase{"UnsupportedDoAndWillAreRefused",
                        false,
                        {{request(kDoV, kTerminalTypeOption), request(kWillV, kWindowSizeOption),
                          request(kDoV, kLineModeOption)},
                         request(kWontV, kTerminalTypeOption) + request(kDontV, kWindowSizeOption) +
                             request(kWontV, kLineModeOption)},
                        true,
                        true,
                        true},
        NegotiationCase{
            "UnsupportedWontAndDontNeedNoAnswer",
            false,
            {{request(kWontV, kTerminalTypeOption), request(kDontV, kWindowSizeOption)}, ""},
            true,
            true,
            true},
        // libtelnet's client: DONT BINARY to our WILL, WILL BINARY to our DO.
        NegotiationCase{"BinaryRefusedOneWay",
                        true,
                        {{request(kDontV, 0), request(kWillV, 0)}, ""},
                        false,
                        true,
                        true},
        NegotiationCase{"BinaryAgreedAndAskedAgainByThePeer",
                        true,
                        {{request(kDoV, 0), request(kWillV, 0), request(kDoV, 0)}, ""},
                        true,
                        true,
                        true},
        NegotiationCase{"RefusedThenOfferedByThePeer",
                        true,
                        {{request(kDontV, 0), request(kDoV, 0)}, request(kWillV, 0)},
                        true,
                        true,
                        true},
        // Not asked here: the BBS's agreement is assumed, and the peer's first word on it is
        // answered.
        NegotiationCase{"UnaskedBinaryDisabledByThePeer",
                        false,
                        {{request(kDontV, 0), request(kDontV, 0), request(kWontV, 0)},
                         request(kWontV, 0) + request(kDontV, 0)},
                        false,
                        false,
                        true},
        NegotiationCase{"UnaskedBinaryConfirmed",
                        false,
                        {{request(kDoV, 0), request(kDoV, 0)}, request(kWillV, 0)},
                        true,
                        true,
                        true},
        NegotiationCase{"DontEchoIsHonoured",
                        false,
                        {{request(kDontV, 1), request(kDontV, 1)}, request(kWontV, 1)},
                        true,
                        true,
                        false},
        NegotiationCase{
            "EchoAskedForAgain",
            false,
            {{request(kDontV, 1), request(kDoV, 1)}, request(kWontV, 1) + request(kWillV, 1)},
            true,
            true,
            true},
        NegotiationCase{"ThePeersEchoIsRefused",
                        false,
                        {{request(kWillV, 1)}, request(kDontV, 1)},
                        true,
                        true,
                        true},
        NegotiationCase{"SuppressGoAheadBothWays",
                        false,
                        {{request(kDoV, 3), request(kWillV, 3), request(kDoV, 3)},
                         request(kWillV, 3) + request(kDoV, 3)},
                        true,
                        true,
                        true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OptionRequests, BinaryIsAskedForOnceAndNotWhenTheStateIsHandedOn) {
  Negotiation options;
  EXPECT_FALSE(options.askBinary().empty());
  EXPECT_EQ(options.askBinary(), "");
  for (const char* state : {"both", "out", "in", "none"}) {
    Negotiation told;
    ASSERT_TRUE(told.takeBinaryState(state));
    EXPECT_EQ(told.binaryStateText(), state);
    EXPECT_EQ(told.askBinary(), "");
  }
  Negotiation unknown;
  EXPECT_FALSE(unknown.takeBinaryState("refused"));
  EXPECT_EQ(unknown.binaryStateText(), "both");
  EXPECT_FALSE(unknown.askBinary().empty());
}

// Two parties by the same rules, each answering the other: every exchange comes to rest.
TEST(OptionRequests, TwoPartiesNeverLoop) {
  for (int verb : {kWillV, kWontV, kDoV, kDontV}) {
    for (int option : {0, 1, 3, kTerminalTypeOption}) {
      Negotiation a, b;
      Decoder fromB, fromA;
      std::string toA = request(verb, option) + b.askBinary();
      std::string data;
      int rounds = 0;
      for (; !toA.empty() && rounds < 10; ++rounds) {
        std::string toB;
        fromB.decode(toA, data, a, toB);
        toA.clear();
        fromA.decode(toB, data, b, toA);
      }
      EXPECT_LT(rounds, 4) << "verb " << verb << " option " << option;
    }
  }
}

}  // namespace
}  // namespace quorvine::telnet
