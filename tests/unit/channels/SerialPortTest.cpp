// The serial port's logic over a fake line: opening and its refusals, the line watch and its
// time-outs, holding output, the receive failures, closing, and the hand-over to programs.

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "channels/SerialPort.h"
#include "include/ErrorNumbers.h"
#include "tests/fakes/ErrorOf.h"
#include "tests/fakes/FakeClock.h"
#include "tests/fakes/FakeSerial.h"
#include "tests/fakes/FakeWaiter.h"

namespace quorvine {
namespace {

using namespace std::chrono_literals;
using testing::FakeClock;
using testing::FakeLine;
using testing::FakeSerialDevices;
using testing::FakeWaiter;

using testing::errorOf;

// Port and waiter share one fake clock, so a test of a ten-second wait runs at once and can check
// the time that passed to the millisecond. A test changes the state of a fake line directly,
// drives the port, and then compares what the line saw with the error number the port raised.
class SerialPortTest : public ::testing::Test {
 protected:
  FakeLine& line(int index = 0) { return *devices.com[index]; }
  void startTimer() { mark = clock.now(); }
  // Whole milliseconds since the last startTimer, with fractions cut off. A test that skips
  // startTimer measures from a default Instant, not from its own start.
  long elapsedMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - mark).count();
  }
  // As the channel layer writes a text: byte by byte, then the queue passed on.
  void send(std::string_view text) {
    // The cast keeps characters above 127 from turning negative where char is signed, so the port
    // gets the byte value 0 to 255.
    for (char c : text) port.sendSerialByte(static_cast<uint8_t>(c));
    port.flushOutput();
  }

  // The order of these members matters: waiter is built on clock, and port on all three above it.
  // Destruction runs the other way, so the port can still use the line, the clock and the waiter
  // while it goes.
  FakeClock clock;
  FakeWaiter waiter{clock};
  FakeSerialDevices devices;
  SerialPort port{devices, clock, waiter};
  Instant mark{};
};

TEST_F(SerialPortTest, OpenProgramsTheLineAndRaisesBothLines) {
  line().receive("stale");
  port.openSerialPort("COM1:2400,N,8,1");
  EXPECT_TRUE(port.isOpen());
  EXPECT_EQ(line().settings.speed, 2400u);
  EXPECT_EQ(line().settings.parity, 'N');
  EXPECT_EQ(line().settings.dataBits, 8);
  // Stop bits are held doubled so that one and a half stays a whole number: the 1 in the text
  // gives 2 here.
  EXPECT_EQ(line().settings.stopBitsTimesTwo, 2);
  EXPECT_FALSE(line().settings.reportParityErrors);
  EXPECT_TRUE(line().dtr);
  EXPECT_TRUE(line().rts);
  EXPECT_EQ(port.receivedCount(), 0u) << "what arrived before the open is discarded";
  EXPECT_FALSE(devices.com[1]->open);
}

TEST_F(SerialPortTest, OpenSettingsFollowTheOptions) {
  // portIndex counts from 0, so com2 is index 1, and the name and parity letter are taken in
  // either case. RS leaves RTS off, while PE has an effect only together with a parity: with N it
  // changes nothing.
  struct Case {
    const char* portSpec;
    int portIndex;
    bool rts;
    bool reportParity;
  } cases[] = {
      {"com2:2400,n,8,1", 1, true, false},
      {"COM1:2400,N,8,1,RS", 0, false, false},
      {"COM1:2400,E,7,1,PE", 0, true, true},
      {"COM1:2400,N,8,1,PE", 0, true, false},  // no parity, nothing to report
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.portSpec);
    // Each case gets its own port on the same fake lines. It has to close the line before the next
    // case, or the following open would meet a line still in use.
    SerialPort fresh{devices, clock, waiter};
    fresh.openSerialPort(c.portSpec);
    EXPECT_TRUE(line(c.portIndex).open);
    EXPECT_TRUE(line(c.portIndex).dtr);
    EXPECT_EQ(line(c.portIndex).rts, c.rts);
    EXPECT_EQ(line(c.portIndex).settings.reportParityErrors, c.reportParity);
    fresh.closeSerialPort();
  }
}

TEST_F(SerialPortTest, RefusedLineSettingsReleaseThePortWithTheLinesOff) {
  // All seven are refused for their settings, not for the port name: rates outside the list, zero,
  // a number too large for 32 bits, and parity with 8 data bits. That is why the error is
  // BadFileName and not DeviceUnavailable.
  for (const char* portSpec :
       {"COM1:14400,N,8,1", "COM1:33600,N,8,1", "COM1:2400,E,8,1", "COM1:0,N,8,1", "COM1:2401",
        "COM1:460800,N,8,1", "COM1:99999999999,N,8,1"}) {
    SCOPED_TRACE(portSpec);
    EXPECT_EQ(errorOf([&] { port.openSerialPort(portSpec); }), err::BadFileName);
    EXPECT_FALSE(port.isOpen());
    EXPECT_FALSE(line().open);
    EXPECT_FALSE(line().dtr);
    EXPECT_FALSE(line().rts);
    // Nothing resets this count between the cases, so zero after the last one shows that no
    // refused text got as far as programming the line.
    EXPECT_EQ(line().configures, 0);
  }
  port.openSerialPort("COM1:19200,N,8,1");
  EXPECT_TRUE(line().open) << "a refused open leaves nothing behind";
}

// The rates a serial line is programmed at: the PC's eleven and today's four. Where the line has
// no rate (a pseudo-terminal, a socket), whatever the caller file says is taken as it stands.
TEST_F(SerialPortTest, SpeedsALineAccepts) {
  // The physical flag decides whether the rate is checked. 14400 is refused on a wire but taken as
  // it stands elsewhere, and 4294967296, one more than 32 bits hold, becomes the largest value
  // 4294967295 instead of wrapping round to 0.
  struct Case {
    const char* portSpec;
    bool physical;
    uint32_t programmed;
  } cases[] = {
      {"COM1:75,N,8,1", true, 75},          {"COM1:19200,N,8,1", true, 19200},
      {"COM1:38400,N,8,1", true, 38400},    {"COM1:57600,N,8,1", true, 57600},
      {"COM1:115200,N,8,1", true, 115200},  {"COM1:230400,N,8,1", true, 230400},
      {"COM1:14400,N,8,1", false, 14400},   {"COM1:33600,N,8,1", false, 33600},
      {"COM1:0,N,8,1", false, 0},           {"COM1:4294967296,N,8,1", false, 4294967295u},
      {"COM1:460800,N,8,1", false, 460800},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.portSpec);
    // Set before the open, because the rate is checked during the open.
    line().physical = c.physical;
    SerialPort fresh{devices, clock, waiter};
    fresh.openSerialPort(c.portSpec);
    EXPECT_EQ(line().settings.speed, c.programmed);
    fresh.closeSerialPort();
  }
  line().physical = false;
  EXPECT_EQ(errorOf([&] { port.openSerialPort("COM1:2400,E,8,1"); }), err::BadFileName)
      << "parity with 8 data bits is refused on every line";
}

TEST_F(SerialPortTest, OnlyTheTwoPortsOpenAndNoOtherName) {
  // A usable name is COM1 or COM2 in front of a colon. COM2 without its colon and COM12400 fail as
  // names, so they give DeviceUnavailable before their settings count at all.
  for (const char* portSpec :
       {"COM3:2400,N,8,1", "COM1,2400", "COM12400,N,8,1", "CAPTURE.TXT", "LPT1:", "", "COM2"}) {
    SCOPED_TRACE(portSpec);
    EXPECT_EQ(errorOf([&] { port.openSerialPort(portSpec); }), err::DeviceUnavailable);
    EXPECT_FALSE(port.isOpen());
    EXPECT_EQ(line(0).opens + line(1).opens, 0) << "no device is touched";
  }
}

// While CTS is watched on a real line the driver also holds output for CTS (RTS/CTS), and no
// more than a transmit queue's worth is ever handed to it.
TEST_F(SerialPortTest, WatchedCtsAlsoHoldsOutputInTheDriver) {
  // Hardware flow needs both halves of the pair: CS0 ends the watch on CTS, and RS keeps RTS off.
  // The last row shows that RS decides even where CS500 asks for CTS to be watched.
  struct Case {
    const char* portSpec;
    bool hardwareFlow;
  } cases[] = {{"COM1:2400,N,8,1", true},
               {"COM1:2400,N,8,1,CS0", false},
               {"COM1:2400,N,8,1,RS", false},
               {"COM1:2400,N,8,1,RS,CS500", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.portSpec);
    SerialPort fresh{devices, clock, waiter};
    fresh.openSerialPort(c.portSpec);
    EXPECT_EQ(line().settings.hardwareFlow, c.hardwareFlow);
    fresh.closeSerialPort();
  }
}

TEST_F(SerialPortTest, TheDriverIsHandedNoMoreThanTheTransmitQueue) {
  // TB8 sets a transmit queue of eight bytes, and the same number limits what may be in flight in
  // the driver. The five and three bytes sent below fill it exactly.
  port.openSerialPort("COM1:2400,N,8,1,TB8");
  line().unsentGrowth = 1;  // nothing leaves the wire: every byte handed on stays in flight
  send("12345");
  send("678");
  EXPECT_EQ(line().sent, "12345678");
  // The ninth byte is accepted into the port's own queue, but the flush hands nothing on, because
  // eight of eight bytes are still in flight.
  port.sendSerialByte('9');
  port.flushOutput();
  EXPECT_EQ(line().sent, "12345678") << "the driver holds a whole queue already";
  WaitFor what;
  std::optional<Instant> deadline;
  // The device itself would still take bytes here, so a wait for its room could end at once, over
  // and over, without progress. The port asks for a deadline instead and counts the bytes in
  // flight again when it comes.
  port.addToWait(what, deadline);
  EXPECT_EQ(what.serialOutput, nullptr) << "room in the device is not what the wait is for";
  ASSERT_TRUE(deadline) << "the driver's buffer is looked at again";
  // Three in flight out of eight leaves room for five, so the next service hands on the waiting
  // ninth byte.
  line().unsent = 3;  // five bytes have left the wire
  port.service();
  EXPECT_EQ(line().sent, "123456789");
}

// What a line took but holds back (half a doubled 0xFF on a telnet line) goes on at the next
// chance, also when nothing else is queued: nothing of a prompt stays behind.
TEST_F(SerialPortTest, WhatTheLineHoldsBackIsPassedOn) {
  port.openSerialPort("COM1:2400,N,8,1");
  // The device takes nothing while this is set, so the prompt stays in the port's queue until the
  // service below. That call must send the queue first and then the held-back byte, in that order.
  line().holdOutput = true;
  send("prompt");
  line().holdOutput = false;
  line().heldBack = "!";
  WaitFor what;
  std::optional<Instant> deadline;
  port.addToWait(what, deadline);
  EXPECT_EQ(what.serialOutput, port.device());
  port.service();
  EXPECT_EQ(line().sent, "prompt!");
  line().heldBack = "?";
  // Cleared so that the pointer checked next can only come from the second call. By then the
  // port's queue is empty and the held-back byte alone is the reason to wait.
  what = {};
  port.addToWait(what, deadline);
  EXPECT_EQ(what.serialOutput, port.device()) << "the wait is for room to pass it on";
  port.closeSerialPort();
  EXPECT_EQ(line().sent, "prompt!?");
}

TEST_F(SerialPortTest, LinesWithoutCtsAreHandedWhateverTheyTake) {
  line().physical = false;  // a pseudo-terminal or socket: nothing in flight waits for CTS
  port.openSerialPort("COM1:2400,N,8,1,TB4");
  // Every byte counts as in flight, as in the test of the full driver. On a real line the second
  // four would have to wait behind TB4, but here all eight go straight through.
  line().unsentGrowth = 1;
  send("abcd");
  send("efgh");
  EXPECT_EQ(line().sent, "abcdefgh");
}

// What the sysop reads beside the number: which line, and what happened on it.
TEST_F(SerialPortTest, FailuresNameTheLineAndWhatWentWrong) {
  // Returns the text of a DoorError, or a fixed phrase when nothing was raised, so a failure that
  // does not happen shows up as a mismatch of texts. Other exceptions pass through and fail the
  // test.
  auto detailOf = [](const std::function<void()>& action) {
    try {
      action();
    } catch (const DoorError& e) {
      return e.detail();
    }
    return std::string("(no error)");
  };
  // The steps build on one another: the first two opens must leave the port closed, or the third
  // would fail as already open. After that the line keeps each fault set on it, so the order of
  // the checks matters.
  EXPECT_EQ(detailOf([&] { port.openSerialPort("COM1:14400,N,8,1"); }),
            "/dev/fakeS0: a serial line runs at 75 to 19200 bps or at 38400, 57600, 115200 or "
            "230400, not at 14400");
  line().lines.dsr = false;
  EXPECT_EQ(detailOf([&] { port.openSerialPort("COM1:2400,N,8,1,OP500"); }),
            "/dev/fakeS0: DSR stayed off for 500 ms");
  line().lines.dsr = true;
  port.openSerialPort("COM1:2400,N,8,1,CD1000");
  line().receiveWithError('x');
  EXPECT_EQ(detailOf([&] { port.takeReceivedByte(); }),
            "/dev/fakeS0: a byte arrived with a line error (framing, parity, break or overrun)");
  line().lines.dcd = false;
  EXPECT_EQ(detailOf([&] { port.sendSerialByte('x'); }), "/dev/fakeS0: DCD stayed off for 1000 ms");
  line().hungUp = true;
  port.takeReceivedByte();  // the marked byte is still there
  EXPECT_EQ(detailOf([&] { port.takeReceivedByte(); }), "/dev/fakeS0: the caller hung up");
}

TEST_F(SerialPortTest, OpeningTwiceOrAMissingPortFails) {
  // The same port object is used for both lines, so the good open that follows also shows that a
  // failed open is not remembered as an open port.
  line(1).exists = false;
  EXPECT_EQ(errorOf([&] { port.openSerialPort("COM2:2400,N,8,1"); }), err::DeviceUnavailable);
  EXPECT_FALSE(port.isOpen());
  port.openSerialPort("COM1:2400,N,8,1");
  EXPECT_EQ(errorOf([&] { port.openSerialPort("COM1:2400,N,8,1"); }), err::FileAlreadyOpen);
  EXPECT_TRUE(line().open);
}

// One row of the open wait: the text to open, the state of the lines in the order CTS, DSR, DCD,
// whether the open succeeds, and the limits in milliseconds for the time it may take.
struct OpenWait {
  const char* portSpec;
  ModemLines lines;
  bool opens;
  long minMs, maxMs;
};

// GoogleTest finds this by argument lookup, so it has to stay in the namespace of OpenWait.
// Without it a failing row would be printed as raw bytes instead of its port text.
void PrintTo(const OpenWait& c, std::ostream* out) {
  *out << c.portSpec;
}

class SerialOpenWait : public SerialPortTest, public ::testing::WithParamInterface<OpenWait> {};

TEST_P(SerialOpenWait, WaitsForTheWatchedLines) {
  const auto& c = GetParam();
  line().lines = c.lines;
  startTimer();
  // errorOf gives 0 when nothing is raised, so one comparison covers both outcomes.
  int error = errorOf([&] { port.openSerialPort(c.portSpec); });
  EXPECT_EQ(error, c.opens ? 0 : err::DeviceTimeout);
  EXPECT_GE(elapsedMs(), c.minMs);
  EXPECT_LE(elapsedMs(), c.maxMs);
  EXPECT_EQ(port.isOpen(), c.opens);
  EXPECT_EQ(line().open, c.opens);
  EXPECT_EQ(line().dtr, c.opens);
}

// DSR is watched by default, and DS0 ends that. CD1000 adds DCD to the watch, but its 1000 does
// not shorten the open: the wait stays at 10 s until OP2000 changes it. CTS being off does not
// hold up an open. The upper limits allow one 55 ms tick, as in 10000 to 10055.
INSTANTIATE_TEST_SUITE_P(
    Lines, SerialOpenWait,
    ::testing::Values(OpenWait{"COM1:2400,N,8,1", {true, false, true}, false, 10000, 10055},
                      OpenWait{"COM1:2400,N,8,1,DS0", {true, false, true}, true, 0, 0},
                      OpenWait{"COM1:2400,N,8,1", {false, true, false}, true, 0, 0},
                      OpenWait{"COM1:2400,N,8,1,CD1000", {true, true, false}, false, 10000, 10055},
                      OpenWait{
                          "COM1:2400,N,8,1,CD1000,OP2000", {true, true, false}, false, 2000, 2055},
                      OpenWait{"COM1:2400,N,8,1,DS0,OP0", {true, false, false}, true, 0, 0}));

TEST_F(SerialPortTest, OpenGoesOnWhenDsrComesUp) {
  line().lines.dsr = false;
  // The change happens on the fake clock while the port is inside its wait. The port sees it at
  // its next look at the lines, so the open may end up to 55 ms after the 3000.
  waiter.after(3000ms, [&] { line().lines.dsr = true; });
  startTimer();
  port.openSerialPort("COM1:2400,N,8,1");
  EXPECT_TRUE(port.isOpen());
  EXPECT_GE(elapsedMs(), 3000);
  EXPECT_LE(elapsedMs(), 3055);
}

TEST_F(SerialPortTest, LostCarrierFailsTheNextByteAfterItsTimeout) {
  port.openSerialPort("COM1:2400,N,8,1,CD1000");
  send("ok");
  line().lines.dcd = false;
  startTimer();
  EXPECT_EQ(errorOf([&] { port.sendSerialByte('x'); }), err::DeviceTimeout);
  EXPECT_GE(elapsedMs(), 1000);
  EXPECT_LE(elapsedMs(), 1055);
  EXPECT_EQ(line().sent, "ok") << "the failed byte is not sent";
  // With at most 55 ms between looks, 1000 ms takes at least 19 waits, well over the ten asked for
  // here.
  EXPECT_GT(waiter.waits, 10) << "the watch waits tick by tick, not in one go";
}

TEST_F(SerialPortTest, WithoutCarrierWatchWritingGoesOn) {
  port.openSerialPort("COM1:2400,N,8,1");
  line().lines.dcd = false;
  startTimer();
  send("still here");
  EXPECT_EQ(line().sent, "still here");
  EXPECT_EQ(elapsedMs(), 0);
}

TEST_F(SerialPortTest, CtsOffHoldsOutputUntilItReturns) {
  port.openSerialPort("COM1:2400,N,8,1");
  // The bytes have to be queued while CTS is still on, because sending a byte with CTS off waits
  // for the line. Holding the device first and dropping CTS afterwards leaves three bytes in the
  // queue with CTS as the only thing holding them.
  line().holdOutput = true;  // the bytes stay queued in the port
  send("abc");
  line().holdOutput = false;
  line().lines.cts = false;
  port.service();
  EXPECT_EQ(line().sent, "") << "held while CTS is off";
  WaitFor what;
  std::optional<Instant> deadline;
  port.addToWait(what, deadline);
  EXPECT_EQ(what.serialOutput, nullptr) << "no wait for output room while holding";
  ASSERT_TRUE(deadline);
  EXPECT_LE(*deadline, clock.now() + 55ms) << "the lines are looked at again within a tick";

  waiter.after(400ms, [&] { line().lines.cts = true; });
  startTimer();
  port.sendSerialByte('d');  // waits for CTS, then everything goes in order
  port.flushOutput();
  EXPECT_EQ(line().sent, "abcd");
  EXPECT_GE(elapsedMs(), 400);
  EXPECT_LT(elapsedMs(), 1000);
}

TEST_F(SerialPortTest, FullTransmitQueueWaitsForRoom) {
  port.openSerialPort("COM1:2400,N,8,1,TB4");
  line().holdOutput = true;
  send("1234");
  WaitFor what;
  std::optional<Instant> deadline;
  port.addToWait(what, deadline);
  // Here the device refuses bytes and the lines are up, so its room is the right thing to wait
  // for, unlike the case where the driver already holds a full queue. The fifth byte then waits
  // 300 ms for a place among the four.
  EXPECT_EQ(what.serialOutput, port.device()) << "queued output waits for the device";
  waiter.after(300ms, [&] { line().holdOutput = false; });
  port.sendSerialByte('5');
  port.flushOutput();
  EXPECT_EQ(line().sent, "12345");
}

TEST_F(SerialPortTest, FullTransmitQueueWithALineDownFails) {
  port.openSerialPort("COM1:2400,N,8,1,TB2");
  line().holdOutput = true;
  send("12");
  line().lines.dsr = false;
  startTimer();
  EXPECT_EQ(errorOf([&] { port.sendSerialByte('3'); }), err::DeviceTimeout);
  // The allowance is the one-second limit of the watched DSR plus two ticks of 55 ms, 1110 in all.
  EXPECT_LE(elapsedMs(), 1055 + 55);
}

TEST_F(SerialPortTest, OverflowIsReportedOnceThenTheOldestByte) {
  // RB4 keeps the first four bytes, A to D, and loses E and F. The overflow is raised without
  // using up a byte, so A comes next, and after A and B two are left.
  port.openSerialPort("COM1:2400,N,8,1,RB4");
  line().receive("ABCDEF");
  EXPECT_EQ(port.receivedCount(), 4u);
  EXPECT_EQ(errorOf([&] { port.takeReceivedByte(); }), err::CommunicationBufferOverflow);
  EXPECT_EQ(port.takeReceivedByte(), 'A');
  EXPECT_EQ(port.takeReceivedByte(), 'B');
  EXPECT_EQ(port.receivedCount(), 2u);
}

TEST_F(SerialPortTest, LineErrorIsReportedOnceAndTheByteKeptMarked) {
  // A and B fill the two places and C is lost, so two faults are pending at once. The line error
  // is the one raised, and it clears the overflow as well. A keeps its place with the top bit set:
  // 0x41 becomes 0xC1.
  port.openSerialPort("COM1:2400,N,8,1,RB2");
  line().receiveWithError('A');
  line().receive("BC");  // C overflows as well; the line error report clears that too
  EXPECT_EQ(errorOf([&] { port.takeReceivedByte(); }), err::DeviceIoError);
  EXPECT_EQ(port.takeReceivedByte(), 'A' | 0x80);
  EXPECT_EQ(port.takeReceivedByte(), 'B');
}

TEST_F(SerialPortTest, TakeWaitsForAByte) {
  port.openSerialPort("COM1:2400,N,8,1");
  waiter.after(2s, [&] { line().receive("k"); });
  startTimer();
  EXPECT_EQ(port.takeReceivedByte(), 'k');
  // Exactly 2000 shows that the wait ends with the arrival itself. Steps of 55 ms would have ended
  // at 2035.
  EXPECT_EQ(elapsedMs(), 2000);
}

TEST_F(SerialPortTest, TakeOnAHungUpLineFailsInsteadOfWaitingForEver) {
  port.openSerialPort("COM1:2400,N,8,1");
  line().receive("z");
  line().hungUp = true;
  EXPECT_EQ(port.takeReceivedByte(), 'z') << "what arrived is still delivered";
  EXPECT_EQ(errorOf([&] { port.takeReceivedByte(); }), err::DeviceTimeout);
}

// A caller who has hung up brings no line back: neither output nor the open waits for it.
TEST_F(SerialPortTest, HungUpLineFailsTheWatchAtOnce) {
  port.openSerialPort("COM1:2400,N,8,1,CD1000");
  line().hungUp = true;
  startTimer();
  EXPECT_EQ(errorOf([&] { port.sendSerialByte('x'); }), err::DeviceTimeout);
  // Exactly zero: neither the 1000 ms for DCD here nor the 10 s open wait in the resume below may
  // begin on a line that has hung up.
  EXPECT_EQ(elapsedMs(), 0);
  port.suspendModem();
  startTimer();
  port.resumeModem();  // the open wait of the take-back
  EXPECT_EQ(elapsedMs(), 0);
  EXPECT_EQ(errorOf([&] { port.sendSerialByte('x'); }), err::DeviceTimeout);
}

TEST_F(SerialPortTest, WaitsEndWhenToldToGiveUp) {
  // Shared, because the port asks again when the fixture closes it after this body has ended.
  auto terminate = std::make_shared<bool>(false);
  port.giveUpWaitingWhen([terminate] { return *terminate; });
  // The 30 s limit is far beyond the times checked here, so an end within a second can only come
  // from the give-up question.
  port.openSerialPort("COM1:2400,N,8,1,CD30000");
  line().lines.dcd = false;
  waiter.after(100ms, [terminate] { *terminate = true; });
  startTimer();
  EXPECT_EQ(errorOf([&] { port.sendSerialByte('x'); }), err::DeviceTimeout);
  EXPECT_LT(elapsedMs(), 1000);
  // Nothing has been received and the flag is still set, so this would wait without end if taking
  // a byte did not ask the same question.
  EXPECT_EQ(errorOf([&] { port.takeReceivedByte(); }), err::DeviceTimeout);
}

TEST_F(SerialPortTest, CloseSendsWhatIsQueuedAndDropsTheLines) {
  port.openSerialPort("COM1:2400,N,8,1,ASC");
  line().holdOutput = true;
  send("bye");
  // The close has to wait for the device to take the queue. Byte 26 goes behind the queued text,
  // and only then do DTR and RTS drop.
  waiter.after(200ms, [&] { line().holdOutput = false; });
  port.closeSerialPort();
  EXPECT_EQ(line().sent, "bye\x1a") << "ASC mode ends the output with byte 26";
  EXPECT_FALSE(port.isOpen());
  EXPECT_FALSE(line().open);
  EXPECT_FALSE(line().dtr);
  EXPECT_FALSE(line().rts);
  port.openSerialPort("COM1:2400,N,8,1");
  EXPECT_TRUE(line().open) << "a closed port can be opened again";
}

TEST_F(SerialPortTest, CloseStopsDrainingAtTheFirstLineTimeout) {
  port.openSerialPort("COM1:2400,N,8,1,CD1000");
  line().holdOutput = true;
  send("unsent");
  line().lines.dcd = false;
  startTimer();
  port.closeSerialPort();
  EXPECT_GE(elapsedMs(), 1000);
  // Six bytes are queued, but the limit may run only once. Starting it again for each byte would
  // make the close last about six seconds.
  EXPECT_LE(elapsedMs(), 1055 + 100);
  EXPECT_FALSE(line().open);
  EXPECT_FALSE(line().dtr);
}

TEST_F(SerialPortTest, CloseWaitsBoundedForTheDeviceToEmpty) {
  port.openSerialPort("COM1:2400,N,8,1");
  // The bytes in flight never get fewer, so only the close's own limit of about two seconds can
  // end the wait.
  line().unsent = 10;  // never leaves
  startTimer();
  port.closeSerialPort();
  EXPECT_GE(elapsedMs(), 2000);
  EXPECT_LE(elapsedMs(), 2100);
  EXPECT_FALSE(line().open);
}

// The pause for the last characters to leave is two character times at the port's speed, on a
// wire only; a speed that is no line rate (a local logon's 0 or 1) has nothing to pace by. On a
// pseudo-terminal or a socket nothing is left to leave once the system has it: neither the
// hand-over to a program nor the close waits there.
TEST_F(SerialPortTest, OnlyALineRateOnAWirePacesTheClosingPause) {
  // A character at N,8,1 is ten bits with its start and stop bit, so two are 20 bits: 20000 / 75
  // gives 266 ms and 20000 / 300 gives 66, fractions cut off. At 2400 it would be 8 ms and at
  // 115200 less than one, so the floor of 10 ms applies.
  const struct {
    const char* portSpec;
    bool physical;
    long pauseMs;
  } cases[] = {{"COM1:75,N,8,1", true, 266},  {"COM1:300,N,8,1", true, 66},
               {"COM1:2400,N,8,1", true, 10}, {"COM1:115200,N,8,1", true, 10},
               {"COM1:0,N,8,1", false, 0},    {"COM1:1,N,8,1", false, 0},
               {"COM1:2400,N,8,1", false, 0}, {"COM1:115200,N,8,1", false, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.portSpec) + (c.physical ? " on a wire" : " on a pty"));
    line().physical = c.physical;
    SerialPort fresh{devices, clock, waiter};
    fresh.openSerialPort(c.portSpec);
    startTimer();
    fresh.suspendModem();
    EXPECT_EQ(elapsedMs(), c.pauseMs) << "before the program";
    // The line is taken back before the timer starts again, so the second figure covers the close
    // alone.
    fresh.resumeModem();
    startTimer();
    fresh.closeSerialPort();
    EXPECT_EQ(elapsedMs(), c.pauseMs) << "at the end";
  }
}

TEST_F(SerialPortTest, DiscardingInputDropsWhatIsQueuedAndWhatTheDeviceHolds) {
  port.openSerialPort("COM1:2400,N,8,1");
  line().receive("typed");
  // Counting also moves the five bytes from the device into the port's queue. What arrives next
  // stays in the device, so the discard below has both places to empty.
  EXPECT_EQ(port.receivedCount(), 5u);
  line().receive("more");
  port.discardInput();
  EXPECT_EQ(port.receivedCount(), 0u);
  EXPECT_TRUE(line().incoming.empty());
  line().receive("Y");
  EXPECT_EQ(port.takeReceivedByte(), 'Y') << "what comes after it is the door's again";
}

TEST_F(SerialPortTest, SuspendHandsThePortOverWithDtrOnAndResumeTakesItBack) {
  port.openSerialPort("COM1:9600,N,8,1");
  line().receive("lost");
  // Called for its effect: it brings the bytes into the port's own queue, so the hand-over has
  // something there to drop.
  port.receivedCount();
  port.suspendModem();
  EXPECT_TRUE(port.isOpen()) << "the modem channel stays open";
  EXPECT_TRUE(line().handedOver) << "the external program may take the line";
  EXPECT_TRUE(line().open) << "the door keeps its hold on the line meanwhile";
  EXPECT_TRUE(line().dtr);
  EXPECT_FALSE(line().rts);
  line().receive("for the program");
  // Counting normally reads from the device. During the hand-over it must not, or the door would
  // take bytes out of the program's transfer.
  EXPECT_EQ(port.receivedCount(), 0u);
  EXPECT_EQ(line().incoming.size(), 15u) << "what the program's peer sends is not the door's";

  // Plays a program that left the line with other settings; the resume has to program the speed
  // and parity from the opening text again. The incoming bytes are cleared so that the later count
  // of zero speaks only for the port's own queue.
  line().settings = {};
  line().incoming.clear();
  port.resumeModem();
  EXPECT_FALSE(line().handedOver);
  EXPECT_TRUE(line().open);
  // Still the first open: the line was held throughout, and taking it back does not open it a
  // second time.
  EXPECT_EQ(line().opens, 1);
  EXPECT_EQ(line().settings.speed, 9600u);
  EXPECT_EQ(line().settings.parity, 'N');
  EXPECT_TRUE(line().dtr);
  EXPECT_TRUE(line().rts);
  EXPECT_EQ(port.receivedCount(), 0u) << "bytes queued before the hand-over are gone";
  send("back");
  EXPECT_EQ(line().sent, "back");
}

TEST_F(SerialPortTest, FailedResumeIsQuietAndNeverHangs) {
  port.openSerialPort("COM1:2400,N,8,1");
  port.suspendModem();
  line().lines.dsr = false;  // the program left the modem without DSR
  startTimer();
  // Raises nothing, although the open wait runs out. The line is released while the port still
  // counts as open, so the trouble shows at the next use: sending gives DeviceTimeout, and taking
  // a byte gives DeviceIoError instead of waiting.
  port.resumeModem();
  EXPECT_GE(elapsedMs(), 10000) << "the open wait ran";
  EXPECT_TRUE(port.isOpen());
  EXPECT_FALSE(line().open);
  EXPECT_FALSE(line().dtr);
  EXPECT_EQ(errorOf([&] { port.sendSerialByte('x'); }), err::DeviceTimeout);
  EXPECT_EQ(port.receivedCount(), 0u);
  EXPECT_EQ(errorOf([&] { port.takeReceivedByte(); }), err::DeviceIoError);

  line().lines.dsr = true;
  port.suspendModem();
  port.resumeModem();  // a later hand-over tries again
  EXPECT_TRUE(line().open);
  port.closeSerialPort();
  EXPECT_FALSE(port.isOpen());

  port.openSerialPort("COM1:2400,N,8,1");
  port.suspendModem();
  // The device disappears during the hand-over. The resume stays quiet here too, and the close
  // must still work with no line to take back.
  line().exists = false;
  port.resumeModem();
  EXPECT_EQ(errorOf([&] { port.sendSerialByte('x'); }), err::DeviceTimeout);
  port.closeSerialPort();
  EXPECT_FALSE(port.isOpen());
}

TEST_F(SerialPortTest, OperationsOnAClosedPortAreRefused) {
  EXPECT_EQ(errorOf([&] { port.sendSerialByte('x'); }), err::BadFileNameOrNumber);
  EXPECT_EQ(errorOf([&] { port.takeReceivedByte(); }), err::BadFileNameOrNumber);
  EXPECT_EQ(port.receivedCount(), 0u);
  // Closing, suspending and resuming do nothing on a closed port, so a caller need not check
  // first. Only sending and taking a byte raise an error.
  port.closeSerialPort();
  port.suspendModem();
  port.resumeModem();
  EXPECT_FALSE(port.isOpen());
}

// Only a port the control file named is touched at the exit: before the control file is read
// (a record of zero bytes) or with any other name, no device is.
TEST(RaiseModemLines, ChoosesThePortByTheCommPortText) {
  // The text must start with COM1: or COM2:, in either case, and may be filled up with spaces. A
  // missing colon, a leading space or a tab matches no port, and an empty list means that no line
  // was raised.
  struct Case {
    std::string commPort;
    std::vector<int> raised;
  } cases[] = {{"COM2:", {1}},  {"com2:      ", {1}},
               {"COM1:", {0}},  {"cOm1:", {0}},
               {"COM2", {}},    {" COM2:", {}},
               {"COM2:\t", {}}, {"", {}},
               {"COM3:", {}},   {std::string(36, '\0'), {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.commPort);
    // New devices for each case, so the recorded order holds only what this text raised.
    FakeSerialDevices devices;
    raiseModemLines(devices, c.commPort);
    EXPECT_EQ(devices.raisedOrder, c.raised);
  }
}

}  // namespace
}  // namespace quorvine
