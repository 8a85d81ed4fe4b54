// How caller-data text is cut into lines, and when a file has more lines than its table.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/CallerData.h"
#include "include/ErrorNumbers.h"

namespace quorvine {
namespace {

using Lines = std::vector<std::string>;

// Numbering starts at 1 and the last line is ended too: numberedLines(2, "\r") gives
// "line1\rline2\r". A case with an unended last line builds one line fewer and appends the rest
// itself.
std::string numberedLines(int count, std::string_view lineEnd) {
  std::string out;
  for (int i = 1; i <= count; ++i) out += "line" + std::to_string(i) + std::string(lineEnd);
  return out;
}

struct SplitCase {
  // Becomes part of the test's name, so it must be unique in its list and hold no blanks or
  // punctuation.
  const char* name;
  // A std::string so that it can hold zero bytes; such a literal needs its length given, or it
  // would stop at the first zero.
  std::string bytes;
  Lines expected;
};

// GoogleTest finds this by argument type and prints the name instead of the object's raw bytes.
void PrintTo(const SplitCase& c, std::ostream* out) {
  *out << c.name;
}

class TextLinesSplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(TextLinesSplit, GivesTheLinesAsTheBbsWroteThem) {
  // 40 is the table size; these cases stay far below it, so only the cutting is tested.
  EXPECT_EQ(readTextLines(GetParam().bytes, 40), GetParam().expected);
}

// A hex escape takes in every hex digit that follows, so text straight after \x1a must not begin
// with 0-9 or a-f.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextLinesSplit,
    ::testing::Values(
        SplitCase{"Empty", "", {}}, SplitCase{"CrLf", "one\r\ntwo\r\n", {"one", "two"}},
        SplitCase{"CrAlone", "one\rtwo\r", {"one", "two"}},
        SplitCase{"LastLineWithoutEnd", "one\r\ntwo", {"one", "two"}},
        SplitCase{"LfAlone", "one\ntwo\n", {"one", "two"}},
        SplitCase{"MixedEnds", "one\r\ntwo\nthree\rfour", {"one", "two", "three", "four"}},
        SplitCase{"LfThenCrIsTwoEnds", "one\n\rtwo", {"one", "", "two"}},
        SplitCase{"EmptyLineBetweenLfs", "one\n\ntwo\n", {"one", "", "two"}},
        SplitCase{"SecondLineFeedIsAnEmptyLine", "one\r\n\ntwo\r\n", {"one", "", "two"}},
        SplitCase{"EmptyLinesKept", "\r\n\r\nthree\r\n", {"", "", "three"}},
        SplitCase{"ZeroBytesDropped", std::string("a\0b\r\n\0\r\n", 8), {"ab", ""}},
        SplitCase{"LeadingBlanksStay", "  name  \r\n", {"  name  "}},
        SplitCase{"CtrlZEndsTheFile", "one\r\ntwo\r\n\x1athree\r\n", {"one", "two"}},
        SplitCase{"CtrlZInsideALine", "one\r\ntw\x1ao\r\n", {"one", "tw"}},
        SplitCase{"CtrlZRightAfterCr", "one\r\x1a\ntwo", {"one"}}),
    [](const auto& info) { return std::string(info.param.name); });

struct LimitCase {
  const char* name;
  std::string bytes;
  bool tooMany;
};

void PrintTo(const LimitCase& c, std::ostream* out) {
  *out << c.name;
}

class TextLinesLimit : public ::testing::TestWithParam<LimitCase> {};

// "More to read" is any byte left after the last line's end that the table has room for.
TEST_P(TextLinesLimit, RaisesSubscriptOutOfRangeOnlyWhenMoreIsLeft) {
  if (GetParam().tooMany) {
    try {
      readTextLines(GetParam().bytes, 40);
      // Reached only if nothing was thrown; FAIL returns from the test and is not caught below.
      FAIL() << "no error";
    } catch (const DoorError& e) {
      EXPECT_EQ(e.number(), err::SubscriptOutOfRange);
    }
  } else {
    // Each accepted case must fill the table exactly: 39 ended lines plus "line40" make 40.
    EXPECT_EQ(readTextLines(GetParam().bytes, 40).size(), 40u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TextLinesLimit,
    ::testing::Values(LimitCase{"FortyCrLf", numberedLines(40, "\r\n"), false},
                      LimitCase{"FortyCrOnly", numberedLines(40, "\r"), false},
                      LimitCase{"FortyLastUnended", numberedLines(39, "\r\n") + "line40", false},
                      LimitCase{"FortyThenCtrlZ", numberedLines(40, "\r\n") + "\x1a more", false},
                      LimitCase{"FortyOne", numberedLines(41, "\r\n"), true},
                      LimitCase{"FortyThenEmptyLine", numberedLines(40, "\r\n") + "\r\n", true},
                      LimitCase{"FortyThenStrayLineFeed", numberedLines(40, "\r\n") + "\n", true},
                      LimitCase{"FortyLf", numberedLines(40, "\n"), false},
                      LimitCase{"FortyOneLf", numberedLines(41, "\n"), true},
                      LimitCase{"FortyThenZeroByte",
                                numberedLines(40, "\r\n") + std::string(1, '\0'), true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TextLine, LinesTheFileDoesNotHaveAreEmpty) {
  Lines lines{"one", "two"};
  // Line numbers count from 1, so with two lines both 0 and 3 fall outside and give an empty
  // string, not an error.
  EXPECT_EQ(textLine(lines, 1), "one");
  EXPECT_EQ(textLine(lines, 2), "two");
  EXPECT_EQ(textLine(lines, 3), "");
  EXPECT_EQ(textLine(lines, 0), "");
}

}  // namespace
}  // namespace quorvine
