// The activity log: the stamp and every entry, byte for byte as they reach the file.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "include/Text.h"
#include "log/ActivityLog.h"
#include "tests/unit/config/DoorRig.h"

namespace quorvine {
namespace {

using testing::DoorRig;

// Drives the log functions on a rig with a fake clock and compares the log's bytes with literal
// text. One parameterised test covers the wording of the entries. The later tests cover the stamp:
// a date part, two spaces and a time, where the date part is rebuilt only when the date text kept
// in the door changes. They set the fake clock between calls, so each expected stamp shows which
// reading an entry used.
const std::string kStamp = "05 Mar 92  14:03:27";  // the fake clock's 5 March 1992, 14:03:27.00

// One log call and the complete log it must leave behind. A case that writes several lines, such
// as a caller's start, lists them all in `line`.
struct EntryCase {
  const char* name;
  // Taking the door as an argument lets a case fix its function and arguments now and run later on
  // the rig the test makes.
  std::function<void(Door&)> write;
  std::string line;
};

// GoogleTest finds this overload by its parameter type and prints the case's name in failures
// instead of a dump of the struct.
void PrintTo(const EntryCase& c, std::ostream* out) {
  *out << c.name;
}

class LogEntry : public ::testing::TestWithParam<EntryCase> {};

// Each case gets a rig of its own, so the log holds that case's entry alone and can be compared
// whole; a stray or missing byte fails.
TEST_P(LogEntry, IsWrittenExactly) {
  DoorRig rig;
  rig.openChannels();
  GetParam().write(rig.door);
  EXPECT_EQ(rig.log(), GetParam().line);
  EXPECT_EQ(rig.console(), "") << "log entries go to the log alone";
}

// Spaces count here: a name of "  JOHN SMITH" keeps its two after the one that follows "Caller".
// Error numbers have a sign place in front and a space behind, so 61 gives " 61 " and -5 gives "-5
// ". Control bytes appear as a caret and the byte with bit 0x40 flipped: line feed 0x0A becomes
// ^J, 0x7F becomes ^?. Case names become part of the test names, so they must be unique and hold
// no spaces or dashes.
INSTANTIATE_TEST_SUITE_P(
    Cases, LogEntry,
    ::testing::Values(
        EntryCase{"CallerStart", [](Door& d) { logCallerStart(d, "  JOHN SMITH", " 2400"); },
                  "-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=\r\n"
                  "\r\n"
                  "@#" +
                      kStamp +
                      "  Caller   JOHN SMITH\r\n"
                      "# " +
                      kStamp + "  calling at  2400 baud.\r\n"},
        EntryCase{"UnsupportedBbsType", [](Door& d) { logUnsupportedBbsType(d); },
                  "# " + kStamp + " Unknown user data for BBS\r\n"},
        EntryCase{"NotAvailableKeepsCallerCase", [](Door& d) { logNotAvailable(d, "game.zip"); },
                  "@ " + kStamp + " Tried to download game.zip!\r\n"},
        EntryCase{"DownloadedZmodem", [](Door& d) { logDownloaded(d, "GAME.ZIP", "z"); },
                  "! " + kStamp + "  Downloaded GAME.ZIP via z-modem.\r\n"},
        EntryCase{"DownloadedYmodem", [](Door& d) { logDownloaded(d, "Game.Zip", "y"); },
                  "! " + kStamp + "  Downloaded Game.Zip via y-modem.\r\n"},
        EntryCase{"LostCarrier", [](Door& d) { logLostCarrier(d); },
                  "* " + kStamp + "  LOST CARRIER--- Returning to BBS...\r\n"},
        EntryCase{"OtherError61", [](Door& d) { logOtherError(d, 61); },
                  "* " + kStamp + " Unknown ERROR  61 , Returning to BBS...\r\n"},
        EntryCase{"OtherError5", [](Door& d) { logOtherError(d, 5); },
                  "* " + kStamp + " Unknown ERROR  5 , Returning to BBS...\r\n"},
        EntryCase{"OtherErrorNegative", [](Door& d) { logOtherError(d, -5); },
                  "* " + kStamp + " Unknown ERROR -5 , Returning to BBS...\r\n"},
        EntryCase{"KeyboardTimeout", [](Door& d) { logKeyboardTimeout(d); },
                  "@ " + kStamp + " Keyboard timeout...  Returning to BBS...\r\n"},
        // Bytes from the caller or the BBS's file cannot split or forge an entry.
        EntryCase{"CallerNameWithLineFeed",
                  [](Door& d) { logCallerStart(d, "EVE\n! forged", "2400\r"); },
                  "-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=\r\n"
                  "\r\n"
                  "@#" +
                      kStamp +
                      "  Caller EVE^J! forged\r\n"
                      "# " +
                      kStamp + "  calling at 2400^M baud.\r\n"},
        EntryCase{"OpusNameOfZeroBytes",
                  [](Door& d) { logCallerStart(d, std::string(3, '\0'), " 0"); },
                  "-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=\r\n"
                  "\r\n"
                  "@#" +
                      kStamp +
                      "  Caller ^@^@^@\r\n"
                      "# " +
                      kStamp + "  calling at  0 baud.\r\n"},
        EntryCase{"FileNameWithEscape", [](Door& d) { logNotAvailable(d, "a\x1b[2Jb\x7f"); },
                  "@ " + kStamp + " Tried to download a^[[2Jb^?!\r\n"},
        EntryCase{"DownloadedNameWithTab", [](Door& d) { logDownloaded(d, "a\tb", "x"); },
                  "! " + kStamp + "  Downloaded a^Ib via x-modem.\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// 37 pairs of two characters make 74. The first CR LF ends the separator, so cutting there leaves
// it without its line end.
TEST(LogSeparator, IsThirtySevenPairs) {
  DoorRig rig;
  rig.openChannels();
  logCallerStart(rig.door, "A", "1");
  auto log = rig.log();
  auto separator = log.substr(0, log.find("\r\n"));
  EXPECT_EQ(separator.size(), 74u);
  for (size_t i = 0; i < separator.size(); ++i) EXPECT_EQ(separator[i], i % 2 ? '=' : '-');
}

// ---- the stamp ----

TEST(StampTime, TwoDigitsEach) {
  // The fields run year, month, day, hour, minute, second; only the last three show in this text.
  EXPECT_EQ(stampTimeText({1992, 3, 5, 14, 3, 27}), "14:03:27");
  EXPECT_EQ(stampTimeText({1992, 3, 5, 0, 0, 0}), "00:00:00");
  EXPECT_EQ(stampTimeText({1992, 3, 5, 23, 59, 59}), "23:59:59");
}

// One second passes midnight. The date text is month-day-year, while the stamp shows day, month
// name and two-digit year.
TEST(LogStamp, ANewDateRebuildsTheDatePart) {
  DoorRig rig;
  rig.fp.clock.calendar = {1992, 3, 5, 23, 59, 59};
  buildLogStamp(rig.door);
  EXPECT_EQ(rig.door.stamp.dateText, "03-05-1992");
  rig.fp.clock.calendar = {1992, 3, 6, 0, 0, 0};
  buildLogStamp(rig.door);
  EXPECT_EQ(rig.door.state.logStamp, "06 Mar 92  00:00:00");
  EXPECT_EQ(rig.door.stamp.dateText, "03-06-1992");
}

// Goes through both steps: March gives "03-05-1992", from which the date part "05 Mar 92" is made.
TEST(StampDate, MonthsByName) {
  const char* names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (int month = 1; month <= 12; ++month) {
    CalendarTime time{1992, month, 5, 0, 0, 0};
    // Months count from 1 and the array from 0, so month 3 reads names[2].
    EXPECT_EQ(stampDatePart(stampDateText(time)), std::string("05 ") + names[month - 1] + " 92");
  }
}

// The empty date text matches no real date, so the first build cannot reuse a date part that was
// never made.
TEST(LogStamp, FirstStampOfTheRunIsFullyBuilt) {
  DoorRig rig;
  // Without this empty start the test would not show a first build.
  ASSERT_EQ(rig.door.stamp.dateText, "");
  buildLogStamp(rig.door);
  EXPECT_EQ(rig.door.state.logStamp, kStamp);
  EXPECT_EQ(rig.door.stamp.dateText, "03-05-1992");
}

// Day, month and year all change between two entries, and 2000 must show as "00". The log is read
// only after both calls, so the first entry must have kept its own time.
TEST(LogStamp, NewDayAndYearAfterMidnight) {
  DoorRig rig;
  rig.openChannels();
  rig.fp.clock.calendar = {1999, 12, 31, 23, 59, 58};
  logLostCarrier(rig.door);
  rig.fp.clock.calendar = {2000, 1, 1, 0, 0, 1};
  logKeyboardTimeout(rig.door);
  EXPECT_EQ(rig.log(),
            "* 31 Dec 99  23:59:58  LOST CARRIER--- Returning to BBS...\r\n"
            "@ 01 Jan 00  00:00:01 Keyboard timeout...  Returning to BBS...\r\n");
}

// A planted marker shows whether the date part was reused, which a correct date could not, since a
// rebuilt one would look the same.
TEST(LogStamp, DatePartIsKeptWhileTheDateTextStaysTheSame) {
  DoorRig rig;
  buildLogStamp(rig.door);
  rig.door.stamp.datePart = "kept";  // only a new date text may replace it
  // The hour alone moves, so the date text stays "03-05-1992" and the marker survives beside the
  // new time.
  rig.fp.clock.calendar.hour = 18;
  buildLogStamp(rig.door);
  EXPECT_EQ(rig.door.state.logStamp, "kept  18:03:27");
  // Now the date text becomes "03-06-1992", and the marker must give way to a real date part.
  rig.fp.clock.calendar.day = 6;
  buildLogStamp(rig.door);
  EXPECT_EQ(rig.door.state.logStamp, "06 Mar 92  18:03:27");
}

// The opening lines carry the time the caller started, read then and made a calendar time only
// when the group is written: the time zone is not read before the banner.
TEST(LogStamp, TheOpeningLinesKeepTheirReadingAcrossAMinute) {
  DoorRig rig;
  rig.openChannels();
  rig.fp.clock.calendar = {1999, 12, 31, 23, 59, 59};
  logCallerStart(rig.door, "A", "300");
  EXPECT_EQ(rig.fp.clock.conversions, 0) << "no conversion before the group is written";
  // The clock moves into a new year before the next entry. Opening lines stamped from the clock at
  // writing time would show 01 Jan 00.
  rig.fp.clock.calendar = {2000, 1, 1, 0, 0, 0};
  logLostCarrier(rig.door);
  EXPECT_EQ(rig.log(),
            "-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=\r\n"
            "\r\n"
            "@#31 Dec 99  23:59:59  Caller A\r\n"
            "# 31 Dec 99  23:59:59  calling at 300 baud.\r\n"
            "* 01 Jan 00  00:00:00  LOST CARRIER--- Returning to BBS...\r\n");
}

// The clock moves from second 27 to 40 between the calls, so the speed line must keep 27 and the
// download must show 40.
TEST(LogStamp, EveryEntryTakesAFreshTime) {
  DoorRig rig;
  rig.openChannels();
  logCallerStart(rig.door, "A", "300");
  rig.fp.clock.calendar.second = 40;
  logDownloaded(rig.door, "GAME.ZIP", "x");
  auto log = rig.log();
  EXPECT_NE(log.find("# 05 Mar 92  14:03:27  calling at 300 baud.\r\n"), std::string::npos);
  EXPECT_NE(log.find("! 05 Mar 92  14:03:40  Downloaded GAME.ZIP via x-modem.\r\n"),
            std::string::npos);
}

}  // namespace
}  // namespace quorvine
