// Reading the serial open string: every field, its defaults, and every refusal.

#include <gtest/gtest.h>

#include <string>

#include "channels/PortSettings.h"
#include "include/ErrorNumbers.h"

namespace quorvine {
namespace {

// Checks how readPortSpec turns an open string such as "COM1:2400,N,8,1,CD1000" into settings.
// Each Reading holds a string and the values expected from it; two lists of them, one for the
// leading fields and one for the options, feed the same field-by-field comparison. Strings with a
// bad field or option must raise BadFileName, whereas a string that names another device is no
// error and comes back with isSerialPort false. The rows are filled by position, so the order of
// the members matters.
struct Reading {
  std::string portSpec;
  int portIndex;
  uint16_t speed;
  char parity;
  int dataBits;
  // Doubled so that one and a half stop bits fit an int: 1 is stored as 2, 1.5 as 3 and 2 as 4.
  int stopBitsTimesTwo;
  // Time-outs in milliseconds. A 0 for CTS, DSR or CD means that line is not watched.
  uint16_t cts, dsr, cd, open;
  // The members from here on have defaults, so most rows leave them out. A row that needs a later
  // one must spell out those before it, as the BIN row does with four times false.
  bool suppressRts = false;
  bool addLineFeed = false;
  bool checkParity = false;
  bool textMode = false;
  bool binaryMode = false;
  uint16_t receiveQueue = 512;
  uint16_t transmitQueue = 512;
};

// Names a failing case by its port string; without it GoogleTest would print the raw bytes of the
// struct.
void PrintTo(const Reading& reading, std::ostream* out) {
  *out << '"' << reading.portSpec << '"';
}

class PortSpecReading : public ::testing::TestWithParam<Reading> {};

TEST_P(PortSpecReading, GivesTheSettings) {
  const auto& want = GetParam();
  auto got = readPortSpec(want.portSpec);
  EXPECT_TRUE(got.isSerialPort);
  EXPECT_EQ(got.portIndex, want.portIndex);
  EXPECT_EQ(got.speed, want.speed);
  EXPECT_EQ(got.parity, want.parity);
  EXPECT_EQ(got.dataBits, want.dataBits);
  EXPECT_EQ(got.stopBitsTimesTwo, want.stopBitsTimesTwo);
  EXPECT_EQ(got.ctsTimeout, want.cts);
  EXPECT_EQ(got.dsrTimeout, want.dsr);
  EXPECT_EQ(got.cdTimeout, want.cd);
  EXPECT_EQ(got.openTimeout, want.open);
  EXPECT_EQ(got.suppressRts, want.suppressRts);
  EXPECT_EQ(got.addLineFeed, want.addLineFeed);
  EXPECT_EQ(got.checkParity, want.checkParity);
  EXPECT_EQ(got.textMode, want.textMode);
  EXPECT_EQ(got.binaryMode, want.binaryMode);
  EXPECT_EQ(got.receiveQueueSize, want.receiveQueue);
  EXPECT_EQ(got.transmitQueueSize, want.transmitQueue);
}

// Blanks and tabs between the characters are skipped and letters may be in either case. Omitted
// fields become 300, E, 7 and one stop bit, except at 110 bps, where they give two stop bits, or
// one and a half with 5 data bits. A zero byte ends the string, so the "XX" behind it is not
// refused; that row needs its explicit length of 19, since a plain literal would be cut at the
// zero.
INSTANTIATE_TEST_SUITE_P(
    Fields, PortSpecReading,
    ::testing::Values(Reading{"COM1:2400,N,8,1", 0, 2400, 'N', 8, 2, 1000, 1000, 0, 10000},
                      Reading{"COM1: 2400,N,8,1", 0, 2400, 'N', 8, 2, 1000, 1000, 0, 10000},
                      Reading{"com2:2400,n,8,1", 1, 2400, 'N', 8, 2, 1000, 1000, 0, 10000},
                      Reading{"Com2:\t2 4 0 0 , o , 7 , 2", 1, 2400, 'O', 7, 4, 1000, 1000, 0,
                              10000},
                      Reading{"COM2:,N,8,1", 1, 300, 'N', 8, 2, 1000, 1000, 0, 10000},
                      Reading{"COM1:", 0, 300, 'E', 7, 2, 1000, 1000, 0, 10000},
                      Reading{std::string("COM1:\0"
                                          "9600,N,8,1,XX",
                                          19),
                              0, 300, 'E', 7, 2, 1000, 1000, 0, 10000},
                      Reading{"COM1:1200,M,,1.5", 0, 1200, 'M', 7, 3, 1000, 1000, 0, 10000},
                      Reading{"COM1:110", 0, 110, 'E', 7, 4, 1000, 1000, 0, 10000},
                      Reading{"COM1:110,N,5", 0, 110, 'N', 5, 3, 1000, 1000, 0, 10000},
                      Reading{"COM1:75,S,5,1", 0, 75, 'S', 5, 2, 1000, 1000, 0, 10000},
                      Reading{"COM1:150,N,6", 0, 150, 'N', 6, 2, 1000, 1000, 0, 10000},
                      Reading{"COM1:14400,N,8,1", 0, 14400, 'N', 8, 2, 1000, 1000, 0, 10000}));

// An empty option ends the list, so a CD500 or XX after it is not looked at. RS sets the CTS
// time-out to 0 unless CS is given too, in either order. Without OP the open time-out is ten times
// the larger of the DSR and CD time-outs, at most 65535: CD3000 gives 30000, and DS7000 gives
// 70000, cut to 65535. OP without a number gives 10000. RB0 and a bare TB leave their queues at
// 512.
INSTANTIATE_TEST_SUITE_P(
    Options, PortSpecReading,
    ::testing::Values(
        Reading{"COM1:2400,N,8,1,,CD500", 0, 2400, 'N', 8, 2, 1000, 1000, 0, 10000},
        Reading{"COM1:2400,N,8,1,LF,,XX", 0, 2400, 'N', 8, 2, 1000, 1000, 0, 10000, false, true},
        Reading{"COM1:2400,N,8,1,RS", 0, 2400, 'N', 8, 2, 0, 1000, 0, 10000, true},
        Reading{"COM1:2400,N,8,1,RS,CS2000", 0, 2400, 'N', 8, 2, 2000, 1000, 0, 10000, true},
        Reading{"COM1:2400,N,8,1,CS2000,RS", 0, 2400, 'N', 8, 2, 2000, 1000, 0, 10000, true},
        Reading{"COM1:2400,N,8,1,CS", 0, 2400, 'N', 8, 2, 0, 1000, 0, 10000},
        Reading{"COM1:2400,N,8,1,CD1000", 0, 2400, 'N', 8, 2, 1000, 1000, 1000, 10000},
        Reading{"COM1:2400,N,8,1,CD3000", 0, 2400, 'N', 8, 2, 1000, 1000, 3000, 30000},
        Reading{"COM1:2400,N,8,1,DS7000", 0, 2400, 'N', 8, 2, 1000, 7000, 0, 65535},
        Reading{"COM1:2400,N,8,1,DS0", 0, 2400, 'N', 8, 2, 1000, 0, 0, 0},
        Reading{"COM1:2400,N,8,1,DS,CD200", 0, 2400, 'N', 8, 2, 1000, 0, 200, 2000},
        Reading{"COM1:2400,N,8,1,DS100,OP", 0, 2400, 'N', 8, 2, 1000, 100, 0, 10000},
        Reading{"COM1:2400,N,8,1,op 5 0 0,ds0", 0, 2400, 'N', 8, 2, 1000, 0, 0, 500},
        Reading{"COM1:2400,N,8,1,CD65535", 0, 2400, 'N', 8, 2, 1000, 1000, 65535, 65535},
        Reading{"COM1:2400,E,7,1,PE,asc,lf", 0, 2400, 'E', 7, 2, 1000, 1000, 0, 10000, false, true,
                true, true},
        Reading{"COM1:2400,N,8,1,BIN", 0, 2400, 'N', 8, 2, 1000, 1000, 0, 10000, false, false,
                false, false, true},
        Reading{"COM1:2400,N,8,1,RB0,TB100", 0, 2400, 'N', 8, 2, 1000, 1000, 0, 10000, false, false,
                false, false, false, 512, 100},
        Reading{"COM1:2400,N,8,1,RB4096,TB", 0, 2400, 'N', 8, 2, 1000, 1000, 0, 10000, false, false,
                false, false, false, 4096, 512}));

class PortSpecRefusal : public ::testing::TestWithParam<std::string> {};

TEST_P(PortSpecRefusal, RaisesBadFileName) {
  try {
    readPortSpec(GetParam());
    // Reached only if the string was accepted; an exception other than DoorError fails the test on
    // its own.
    FAIL() << "accepted";
  } catch (const DoorError& error) {
    EXPECT_EQ(error.number(), err::BadFileName);
  }
}

// Covers unknown options, extra characters after an option that takes no number, ASC and BIN
// repeated or combined, numbers above 65535 or with other characters in them, and data or stop
// bits out of range. The "24O0" holds a letter O.
INSTANTIATE_TEST_SUITE_P(
    Refused, PortSpecRefusal,
    ::testing::Values("COM1:2400,N,8,1,XX", "COM1:2400,N,8,1,R", "COM1:2400,N,8,1,RSX",
                      "COM1:2400,N,8,1,LF1", "COM1:2400,N,8,1,PEN", "COM1:2400,N,8,1,ASCII",
                      "COM1:2400,N,8,1,BIN2", "COM1:2400,N,8,1,ASC,ASC", "COM1:2400,N,8,1,BIN,BIN",
                      "COM1:2400,N,8,1,ASC,BIN", "COM1:2400,N,8,1,CDX", "COM1:2400,N,8,1,CD1X",
                      "COM1:2400,N,8,1,CD65536", "COM1:2400,N,8,1,OP-1", "COM1:2400,N,8,1,TB65536",
                      "COM1:2400,N,8,1,RB99999999999", "COM1:24O0", "COM1:-2400", "COM1:2400,X",
                      "COM1:2400,NE", "COM1:2400,N,4", "COM1:2400,N,9", "COM1:2400,N,A",
                      "COM1:2400,N,8,0", "COM1:2400,N,8,3", "COM1:2400,N,8,1.25",
                      "COM1:2400,N,8,2.5"));

// Speeds are the line's business (the open refuses what a device does not take); only the
// option numbers keep their 65535 limit.
TEST(PortSpecSpeed, ReadsSpeedsOfAnySize) {
  // A speed too large for 32 bits stops at 4294967295 instead of wrapping, leading zeros do not
  // change the value, and an empty field gives the default of 300.
  const struct {
    const char* portSpec;
    uint32_t speed;
  } cases[] = {{"COM1:57600,N,8,1", 57600}, {"COM1:115200,N,8,1", 115200},
               {"COM1:230400", 230400},     {"COM1:65536", 65536},
               {"COM1:0031250", 31250},     {"COM1:99999999999999999999999", 4294967295u},
               {"COM1:,N,8,1", 300}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.portSpec);
    EXPECT_EQ(readPortSpec(c.portSpec).speed, c.speed);
  }
}

// The string must begin with COM1: or COM2:, so a leading blank, a missing colon or a semicolon
// makes it another name. The rest is then not checked, and "NUL,XX,,junk" raises nothing.
TEST(PortSpecDevice, OtherNamesAreNotTheSerialPort) {
  for (std::string portSpec : {"COM3:2400,N,8,1", "COM1", "COM12400", "COM1;2400", "LPT1:", "",
                               "NUL,XX,,junk", "C:\\BBS\\CALLER.TXT", " COM1:2400"}) {
    SCOPED_TRACE(portSpec);
    auto settings = readPortSpec(portSpec);
    EXPECT_FALSE(settings.isSerialPort);
    // Another device has no modem lines to watch, so the time-outs are 0 and not the 1000 ms a
    // serial port gets for CTS and DSR.
    EXPECT_EQ(settings.ctsTimeout, 0);
    EXPECT_EQ(settings.dsrTimeout, 0);
    EXPECT_EQ(settings.cdTimeout, 0);
  }
}

}  // namespace
}  // namespace quorvine
