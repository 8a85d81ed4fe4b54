// The bytes and columns each write produces on the console, the modem and the log.

#include <gtest/gtest.h>

#include "channels/Channels.h"
#include "include/ErrorNumbers.h"
#include "tests/fakes/ErrorOf.h"
#include "tests/fakes/FakePlatform.h"

namespace quorvine {
namespace {

using testing::FakePlatform;

using testing::errorOf;

// Runs Channels over a FakePlatform and compares the bytes that reach the fake console, COM1 and
// the log, together with the column each channel reports. A test opens its channels, often through
// openAll, writes, and then looks at the fakes. The console and modem bytes can be read at any
// moment, but the log text reaches its file at the close, so logged() closes all channels first
// and has to come after the last write and column check. The callback handed to Channels counts in
// eventChecks how often a write looked for events.
class ChannelOutput : public ::testing::Test {
 protected:
  void openAll(std::string_view portSpec = "COM1:2400,N,8,1") {
    channels.openLocalScreen();
    // The directory has to exist in the fake first, because a log in a missing directory is
    // refused with PathNotFound.
    fake.files.directories.insert("LOGS");
    channels.openLogFile("LOGS/quorvine.log");
    channels.openModemChannel(portSpec);
  }
  std::string& console() { return fake.console.written; }
  std::string& modem() { return fake.serial.com[0]->sent; }
  // Closes the console and the modem channel along with the log, so a test that wants to write
  // again must reopen what it needs.
  std::string logged() {
    channels.closeAllChannels();
    return fake.files.files["LOGS/quorvine.log"];
  }

  FakePlatform fake;
  int eventChecks = 0;
  // Declared last because it is built from fake.platform and its callback changes eventChecks; it
  // is also destroyed first, while both still exist.
  Channels channels{fake.platform, [this] { ++eventChecks; }};
};

// Tab positions count from 1 and columns from 0. A target at or right of the current column is
// reached with blanks alone; a target to the left needs a line end first. From column 30 to
// position 12 that gives CR LF and 11 blanks.
TEST_F(ChannelOutput, TabToMovesToTheColumnOrStartsANewLine) {
  struct Case {
    int startColumn;
    int n;
    std::string written;
  } cases[] = {
      {0, 12, std::string(11, ' ')},
      {11, 12, ""},
      {30, 12, "\r\n" + std::string(11, ' ')},
      {5, 1, "\r\n"},
      {5, 0, "\r\n"},
      {0, -7, ""},
      {3, 256, "\r\n"},                // 255 wraps to 0
      {0, 300, std::string(44, ' ')},  // 299 modulo 255
      {254, 255, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "from " << c.startColumn << " to " << c.n);
    // Opening the screen again sets its column back to 0, so the filler below ends exactly at
    // startColumn. Without it the second case would start at 11 + 11 = 22 and get a line end.
    channels.openLocalScreen();
    channels.putText(LocalScreen, std::string(static_cast<size_t>(c.startColumn), 'x'));
    // Drops the filler from the record so that just the bytes of tabTo are compared; the column is
    // kept by Channels and is not affected.
    console().clear();
    channels.tabTo(LocalScreen, c.n);
    EXPECT_EQ(console(), c.written);
    // Position 12 gives column 11, position 300 gives 299 % 255 = 44, and anything below 1 gives
    // column 0.
    int target = c.n < 1 ? 0 : (c.n - 1) % 255;
    EXPECT_EQ(channels.column(LocalScreen), target);
  }
}

// A carriage return sets the column to 0, while a line feed leaves it as it is. The counter wraps
// at 256, not at the 255 of the tab positions: 300 bytes end at 300 - 256 = 44.
TEST_F(ChannelOutput, ColumnCountsBytesOfThirtyTwoAndMore) {
  struct Case {
    std::string text;
    int column;
  } cases[] = {
      {"abc", 3},
      {"abc\rde", 2},
      {"a\nb", 2},
      {"\x1b[0;1;31;40m", 11},  // a colour string counts all but its escape byte
      {"ab\b", 2},              // the console does not count backspaces back
      {"a\tb", 2},
      {"\x80\xff", 2},
      {std::string(256, 'x'), 0},  // wraps from 255 to 0
      {std::string(300, 'x'), 44},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.text.substr(0, 20)));
    openAll();
    channels.putText(LocalScreen, c.text);
    channels.putText(LogFile, c.text);
    EXPECT_EQ(channels.column(LocalScreen), c.column);
    EXPECT_EQ(channels.column(LogFile), c.column);
    // COM1 refuses a second open while it is open, so each pass must close before the next
    // openAll.
    channels.closeAllChannels();
  }
}

// A number that is not negative gets a blank where the minus sign would stand, and a blank follows
// in either case. The value -32768 is there because its positive counterpart does not fit int16_t.
TEST_F(ChannelOutput, PutNumberWritesSignDigitsAndABlank) {
  struct Case {
    int16_t value;
    const char* text;
  } cases[] = {{24, " 24 "}, {-5, "-5 "}, {0, " 0 "}, {32767, " 32767 "}, {-32768, "-32768 "}};
  for (const auto& c : cases) {
    openAll();
    console().clear();
    modem().clear();
    channels.putNumber(LocalScreen, c.value);
    channels.putNumber(ModemChannel, c.value);
    channels.putNumber(LogFile, c.value);
    EXPECT_EQ(console(), c.text);
    EXPECT_EQ(modem(), c.text);
    // Comes last because logged() closes the channels the other checks wrote to.
    EXPECT_EQ(logged(), c.text);
    // An existing log is continued, so without this the second pass would read " 24 -5 ".
    fake.files.files.clear();
  }
}

TEST_F(ChannelOutput, ByteTwentySixIsDroppedOnlyOnTheConsole) {
  openAll();
  // The literals are split because a hex escape takes in every hex digit that follows, and the
  // letter b is one.
  for (auto channel : {LocalScreen, ModemChannel, LogFile})
    channels.putText(channel,
                     "a\x1a"
                     "b");
  EXPECT_EQ(console(), "ab");
  EXPECT_EQ(modem(),
            "a\x1a"
            "b");
  EXPECT_EQ(logged(),
            "a\x1a"
            "b");
}

// Without the LF option the modem gets a bare carriage return, while the console and the log get
// both bytes.
TEST_F(ChannelOutput, LineEndsPerChannel) {
  openAll();
  for (auto channel : {LocalScreen, ModemChannel, LogFile}) {
    channels.putText(channel, "line");
    channels.endLine(channel);
    EXPECT_EQ(channels.column(channel), 0);
  }
  EXPECT_EQ(console(), "line\r\n");
  EXPECT_EQ(modem(), "line\r");
  EXPECT_EQ(logged(), "line\r\n");
}

// The options are appended to a complete port string, so they begin with a comma or are empty. The
// expected bytes include the line end.
struct ModeCase {
  const char* options;
  std::string text;  // written with putText, then endLine
  std::string sent;
  int columnBeforeLineEnd;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ModeCase. PrintToString shows the control bytes as escapes.
void PrintTo(const ModeCase& c, std::ostream* out) {
  *out << c.options << " " << ::testing::PrintToString(c.text);
}

// WithParamInterface adds just the parameter; TestWithParam would bring in a second Test base
// beside the one of ChannelOutput.
class ModemOutputMode : public ChannelOutput, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(ModemOutputMode, SendsTheModesBytes) {
  const auto& c = GetParam();
  openAll(std::string("COM1:2400,N,8,1") + c.options);
  channels.putText(ModemChannel, c.text);
  // Must be read before endLine, which sets the column back to 0.
  EXPECT_EQ(channels.column(ModemChannel), c.columnBeforeLineEnd);
  channels.endLine(ModemChannel);
  EXPECT_EQ(modem(), c.sent);
}

// By default the bytes go out unchanged, and backspaces count the column back, but not below 0. LF
// adds a line feed after each carriage return, also inside a text. BIN overrides LF and leaves the
// column at 0. ASC drops one line feed after a carriage return and turns a tab into blanks up to
// the next multiple of 8: after "a" that is 7 blanks, after eight letters it is 8.
INSTANTIATE_TEST_SUITE_P(
    Options, ModemOutputMode,
    ::testing::Values(
        ModeCase{"", "hi", "hi\r", 2}, ModeCase{",LF", "hi", "hi\r\n", 2},
        ModeCase{",BIN,LF", "hi", "hi\r", 0}, ModeCase{",BIN", "a\tb\r\n", "a\tb\r\n\r", 0},
        ModeCase{"", "a\tb", "a\tb\r", 2}, ModeCase{"", "abc\b\b", "abc\b\b\r", 1},
        ModeCase{"", "\b\bx", "\b\bx\r", 1}, ModeCase{"", "ab\r\ncd", "ab\r\ncd\r", 2},
        ModeCase{",LF", "ab\rcd", "ab\r\ncd\r\n", 2}, ModeCase{",ASC", "a\tb", "a       b\r", 9},
        ModeCase{",ASC", "abcdefgh\t", "abcdefgh        \r", 16},
        ModeCase{",ASC", "ab\r\ncd", "ab\rcd\r", 2},
        ModeCase{",ASC,LF", "ab\r\ncd", "ab\r\ncd\r\n", 2},
        ModeCase{",ASC", "ab\r\n\ncd", "ab\r\ncd\r", 2}, ModeCase{",ASC", "a\nb", "a\nb\r", 2}));

// The carriage return comes from endLine and the line feed from the next putText, so the channel
// has to remember the last byte between calls.
TEST_F(ChannelOutput, ModemLineFeedAfterCarriageReturnIsDroppedAcrossWrites) {
  openAll("COM1:2400,N,8,1,ASC");
  channels.endLine(ModemChannel);
  channels.putText(ModemChannel, "\nx");
  EXPECT_EQ(modem(), "\rx");
}

// The column stays 0 in this mode, so position 5 costs 4 blanks whatever was written before, and
// there is no line end although "prompt" is already longer.
TEST_F(ChannelOutput, BinaryModeTabsSendColumnMinusOneBlanks) {
  openAll("COM1:2400,N,8,1,BIN");
  channels.putText(ModemChannel, "prompt");
  channels.tabTo(ModemChannel, 5);
  EXPECT_EQ(modem(), "prompt    ");
}

// Column 10 lies right of target 3, so the line end of the LF option goes out first, then 3
// blanks.
TEST_F(ChannelOutput, ModemTabToUsesTheModemsLineEnd) {
  openAll("COM1:2400,N,8,1,LF");
  channels.putText(ModemChannel, "0123456789");
  channels.tabTo(ModemChannel, 4);
  EXPECT_EQ(modem(), "0123456789\r\n   ");
  EXPECT_EQ(channels.column(ModemChannel), 3);
}

// The console shows control bytes in caret form, such as ^[ for 27 and ^? for 127, and byte 26
// appears as ^Z where putText would drop it. Backspace, carriage return and line feed still act as
// themselves.
TEST_F(ChannelOutput, CallerTextIsMadeVisibleOnlyOnTheConsole) {
  openAll();
  std::string text = "\x1b[2J\x07ok\x7f\b\r\n\x1a";
  for (auto channel : {LocalScreen, ModemChannel, LogFile}) channels.putCallerText(channel, text);
  EXPECT_EQ(console(), "^[[2J^Gok^?\b\r\n^Z");
  EXPECT_EQ(channels.column(LocalScreen), 0);
  EXPECT_EQ(modem(), text);
  EXPECT_EQ(logged(), text);

  // logged() has closed the screen; the new open also starts the column at 0.
  channels.openLocalScreen();
  channels.putCallerText(LocalScreen, "\x1b[1m");
  // The escape byte is not counted and "[1m" gives 3, although the console shows the five
  // characters "^[[1m".
  EXPECT_EQ(channels.column(LocalScreen), 3) << "counted on the bytes as the caller sent them";
}

// The event check comes before the test for an open channel, so a refused write still counts one.
// An empty text is refused like any other.
TEST_F(ChannelOutput, WritesToAChannelNotOpenAreRefusedAfterTheEventCheck) {
  std::function<void(Channel)> writes[] = {
      [&](Channel c) { channels.putText(c, "x"); },
      [&](Channel c) { channels.putText(c, ""); },
      [&](Channel c) { channels.putCallerText(c, "x"); },
      [&](Channel c) { channels.putNumber(c, 1); },
      [&](Channel c) { channels.tabTo(c, 5); },
      [&](Channel c) { channels.endLine(c); },
  };
  for (auto channel : {LocalScreen, ModemChannel, LogFile}) {
    for (const auto& write : writes) {
      int before = eventChecks;
      EXPECT_EQ(errorOf([&] { write(channel); }), err::BadFileNameOrNumber);
      EXPECT_EQ(eventChecks, before + 1);
    }
  }
  EXPECT_EQ(errorOf([&] { channels.readModem(1); }), err::BadFileNameOrNumber);
  EXPECT_EQ(console(), "");
}

// The count is per call, not per byte: the 29 blanks of the tab cost one check, and opening the
// channels costs none.
TEST_F(ChannelOutput, EachWriteChecksEventsOnce) {
  openAll();
  channels.putText(LocalScreen, "abc");
  channels.tabTo(ModemChannel, 30);
  channels.putNumber(LogFile, 7);
  channels.endLine(LocalScreen);
  EXPECT_EQ(eventChecks, 4);
}

// These calls bypass the screen channel: they need no open, leave its column alone and check no
// events. The single check counted here belongs to putText.
TEST_F(ChannelOutput, LocalLinesGoStraightToTheDisplay) {
  channels.showLocalLine("Unknown user data for BBS");
  EXPECT_EQ(fake.console.screen, "Unknown user data for BBS\r\n") << "works before any open";
  channels.openLocalScreen();
  channels.putText(LocalScreen, "abc");
  channels.showLocalLine("x");
  channels.clearLocalDisplay();
  channels.placeLocalCursor(20, 5);
  EXPECT_EQ(channels.column(LocalScreen), 3);
  EXPECT_EQ(eventChecks, 1);
  EXPECT_EQ(fake.console.screen, "Unknown user data for BBS\r\nabcx\r\n<clear><cursor 20,5>");
}

// CD1000 makes the port watch the carrier. The wait for it runs out on "c", so "d" is not tried
// and the column stays at 2.
TEST_F(ChannelOutput, LostCarrierStopsTheLineWhereItFailed) {
  openAll("COM1:2400,N,8,1,CD1000");
  channels.putText(ModemChannel, "ab");
  fake.serial.com[0]->lines.dcd = false;
  EXPECT_EQ(errorOf([&] { channels.putText(ModemChannel, "cd"); }), err::DeviceTimeout);
  EXPECT_EQ(modem(), "ab");
  EXPECT_EQ(channels.column(ModemChannel), 2);
  EXPECT_TRUE(channels.isOpen(ModemChannel)) << "errors leave the channel open";
}

TEST_F(ChannelOutput, CloseAllClosesEveryChannelAndDropsTheModemLines) {
  openAll();
  channels.closeAllChannels();
  for (auto channel : {LocalScreen, ModemChannel, LogFile}) EXPECT_FALSE(channels.isOpen(channel));
  EXPECT_FALSE(fake.serial.com[0]->open);
  EXPECT_FALSE(fake.serial.com[0]->dtr);
  EXPECT_FALSE(fake.serial.com[0]->rts);
  channels.closeAllChannels();  // nothing open: nothing to do
  channels.openModemChannel("COM1:2400,N,8,1");
  EXPECT_TRUE(fake.serial.com[0]->open);
}

// A file name is refused as a modem channel instead of being opened as a file.
TEST_F(ChannelOutput, AnotherNameIsNoModemChannel) {
  EXPECT_EQ(errorOf([&] { channels.openModemChannel("CAPTURE.TXT"); }), err::DeviceUnavailable);
  EXPECT_FALSE(channels.isOpen(ModemChannel));
}

}  // namespace
}  // namespace quorvine
