// Caller text made visible for the console and the log, as cat -v shows it: the C0 and C1
// controls, in single bytes and in UTF-8, get stand-ins; other text passes as it is.

#include <gtest/gtest.h>

#include <string>

#include "include/Text.h"
#include "log/ActivityLog.h"
#include "tests/unit/config/DoorRig.h"

namespace quorvine {
namespace {

struct VisibleCase {
  const char* name;
  std::string text;
  std::string shown;
};

void PrintTo(const VisibleCase& c, std::ostream* out) {
  *out << c.name;
}

class VisibleControlBytes : public ::testing::TestWithParam<VisibleCase> {};

TEST_P(VisibleControlBytes, ShowsEveryControlAsCatDoes) {
  EXPECT_EQ(visibleControlBytes(GetParam().text), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VisibleControlBytes,
    ::testing::Values(
        VisibleCase{"Plain", "GAME.ZIP", "GAME.ZIP"},
        VisibleCase{"AsciiControls", std::string("a\x1b[2J\x07\0\x7f", 8), "a^[[2J^G^@^?"},
        // The 8-bit CSI that reached the sysop's console raw.
        VisibleCase{"EightBitCsi",
                    "GAME\x9b"
                    "2J.ZIP",
                    "GAMEM-^[2J.ZIP"},
        VisibleCase{"FirstAndLastC1", "\x80\x9f", "M-^@M-^_"},
        VisibleCase{"C1AsUtf8",
                    "GAME\xc2\x9b"
                    "2J",
                    "GAMEM-BM-^[2J"},
        VisibleCase{"FirstAndLastC1AsUtf8", "\xc2\x80\xc2\x9f", "M-BM-^@M-BM-^_"},
        // Text that is not a control passes unchanged.
        VisibleCase{"Utf8Letters", "Gro\xc3\x9f \xc3\x96zt\xc3\xbcrk",
                    "Gro\xc3\x9f \xc3\x96zt\xc3\xbcrk"},
        VisibleCase{"Utf8ThreeAndFourBytes", "\xe2\x80\x94\xf0\x9f\x98\x80",
                    "\xe2\x80\x94\xf0\x9f\x98\x80"},
        VisibleCase{"NoBreakSpaceAsUtf8",
                    "a\xc2\xa0"
                    "b",
                    "a\xc2\xa0"
                    "b"},
        VisibleCase{"Latin1Letters", "Jos\xe9 M\xfcller\xff", "Jos\xe9 M\xfcller\xff"},
        // A C1 byte left over from a broken sequence is a control all the same.
        VisibleCase{"TruncatedSequence", "\xe2\x80", "\xe2M-^@"},
        VisibleCase{"LoneC2BeforeC1", "\xc2", "\xc2"},
        VisibleCase{"OverlongIsNoCharacter", "\xe0\x80\x9b", "\xe0M-^@M-^["},
        VisibleCase{"SurrogateIsNoCharacter", "\xed\xa0\x80", "\xed\xa0M-^@"},
        // Characters that reorder or hide what the reader sees (the class of CVE-2021-42574).
        VisibleCase{"RightToLeftOverride", "EVIL\xe2\x80\xaePIZ.EXE", "EVILM-bM-^@M-.PIZ.EXE"},
        VisibleCase{"Isolates", "\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9",
                    "M-bM-^AM-&M-bM-^AM-'M-bM-^AM-(M-bM-^AM-)"},
        VisibleCase{"LineAndParagraphSeparators",
                    "a\xe2\x80\xa8"
                    "b\xe2\x80\xa9",
                    "aM-bM-^@M-(bM-bM-^@M-)"},
        VisibleCase{"MarksAndZeroWidth", "\xe2\x80\x8f\xd8\x9c\xe2\x80\x8b\xef\xbb\xbf",
                    "M-bM-^@M-^OM-XM-^\\M-bM-^@M-^KM-oM-;M-?"},
        // Their neighbours are text.
        VisibleCase{"NeighboursOfTheReorderingOnes", "\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5",
                    "\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VisibleControlBytes, KeepsOnlyTheAsciiControlsAskedFor) {
  EXPECT_EQ(visibleControlBytes("a\r\nb\x9b\b\t", std::string_view("\r\n\b", 3)), "a\r\nbM-^[\b^I");
}

// The log's entries take the caller's bytes through the same stand-ins.
TEST(LogStandIns, C1ControlsInAFileNameAreMadeVisible) {
  testing::DoorRig rig;
  rig.openChannels();
  logNotAvailable(rig.door,
                  "A\x9b"
                  "2J\xc2\x9b"
                  "B");
  EXPECT_EQ(rig.log(), "@ 05 Mar 92  14:03:27 Tried to download AM-^[2JM-BM-^[B!\r\n");
}

}  // namespace
}  // namespace quorvine
