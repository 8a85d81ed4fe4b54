// The caller's escape sequences on their own: whole CSI and SS3 sequences are taken out, a lone
// ESC becomes the Esc key once its wait has ended, and a sequence that breaks off gives its
// bytes back as keys.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "door/CallerSequences.h"

namespace quorvine {
namespace {

using namespace std::chrono_literals;

const Instant kStart = 1000s;

struct SequenceCase {
  // Becomes the suffix of the generated test's name, so it must be unique in the list and hold
  // only letters, digits and underscores.
  const char* name;
  std::string bytes;  // arriving together
  // What must come out, in order; empty when the bytes are one whole sequence.
  std::vector<std::string> keys;
};

void PrintTo(const SequenceCase& c, std::ostream* out) {
  *out << c.name;
}

// Starts from a fresh CallerSequences on each call, so nothing held carries over between cases. A
// gap of 0s makes all the bytes arrive at the same instant.
std::vector<std::string> keysOf(const std::string& bytes, Instant gap = 0s) {
  CallerSequences sequences;
  std::vector<std::string> out;
  Instant at = kStart;
  for (char c : bytes) {
    sequences.take(c, at, out);
    at += gap;
  }
  // By now `at` is one gap past the last byte, so a full wait has passed since it and a held
  // beginning must come out.
  sequences.settle(at + callerEscapeWait, out);
  EXPECT_FALSE(sequences.deadline()) << "nothing is held once the wait has ended";
  return out;
}

class WholeSequences : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(WholeSequences, AreTakenOutAndTheRestIsKeys) {
  EXPECT_EQ(keysOf(GetParam().bytes), GetParam().keys);
}

const std::string kEsc = "\x1b";

// A sequence ends at its final byte: in ESC O P M the P completes it and M is a key. In ESC [ 1
// ESC [ C the second ESC gives back the first three bytes, then starts a sequence that is taken
// out whole. In new cases, a hex digit right after \x1b would be read as part of the escape, so
// split the literal there.
INSTANTIATE_TEST_SUITE_P(
    Cases, WholeSequences,
    ::testing::Values(SequenceCase{"CursorRight", "\x1b[C", {}},
                      SequenceCase{"ApplicationModeF2", "\x1bOQ", {}},
                      SequenceCase{"CtrlRight", "\x1b[1;5C", {}},
                      SequenceCase{"F10", "\x1b[21~", {}},
                      SequenceCase{"LinuxConsoleF1", "\x1b[[A", {}},
                      SequenceCase{"Ss3WithModifier", "\x1bO5Q", {}},
                      SequenceCase{"PrivateParameterAndIntermediate", "\x1b[?25 q", {}},
                      SequenceCase{"BetweenKeys", "G\x1b[DA\x1bOPM", {"G", "A", "M"}},
                      SequenceCase{"AltCursorUp", "\x1b\x1b[A", {kEsc}},
                      SequenceCase{"LoneEscape", "\x1b", {kEsc}},
                      SequenceCase{"EscapeAndALetter", "\x1bx", {kEsc, "x"}},
                      SequenceCase{"TwoEscapes", "\x1b\x1b", {kEsc, kEsc}},
                      SequenceCase{"BrokenOffByAControlByte", "\x1b[1\r", {kEsc, "[", "1", "\r"}},
                      SequenceCase{"BrokenOffByAnotherEscape", "\x1b[1\x1b[C", {kEsc, "[", "1"}},
                      SequenceCase{"CutShortByTheWait", "\x1b[1;", {kEsc, "[", "1", ";"}},
                      SequenceCase{"Ss3BrokenOff", "\x1bO\x7f", {kEsc, "O", "\x7f"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The 40 digits have no final byte, so all 42 bytes must come back in order.
TEST(CallerSequences, AnOverlongRunIsNoSequence) {
  const std::string run = "\x1b[" + std::string(40, '1');
  std::vector<std::string> expected{kEsc, "["};
  for (int i = 0; i < 40; ++i) expected.push_back("1");
  EXPECT_EQ(keysOf(run), expected);
}

TEST(CallerSequences, ALoneEscapeWaitsForItsSequenceAndThenStaysEscape) {
  CallerSequences sequences;
  std::vector<std::string> out;
  sequences.take('\x1b', kStart, out);
  EXPECT_TRUE(out.empty());
  ASSERT_EQ(sequences.deadline(), kStart + callerEscapeWait);
  // The two calls pin the boundary: 1 ms before the deadline the ESC stays held, exactly at it the
  // ESC is released.
  sequences.settle(kStart + callerEscapeWait - 1ms, out);
  EXPECT_TRUE(out.empty()) << "still within its wait";
  sequences.settle(kStart + callerEscapeWait, out);
  EXPECT_EQ(out, std::vector<std::string>{kEsc});
  EXPECT_FALSE(sequences.deadline());
}

// Each byte of a sequence may come in a later read, as long as it comes within the wait.
TEST(CallerSequences, ASequenceSpreadOverReadsIsStillOneKey) {
  // The five gaps add up to far more than one wait, so the wait has to start afresh with each
  // byte.
  EXPECT_TRUE(keysOf("\x1b[1;5C", callerEscapeWait - 1ms).empty());
  // keysOf settles only after the last byte, so take() itself must release what is overdue, or C
  // would complete the sequence and no key would come out.
  EXPECT_EQ(keysOf("\x1b[C", callerEscapeWait), (std::vector<std::string>{kEsc, "[", "C"}));
}

}  // namespace
}  // namespace quorvine
