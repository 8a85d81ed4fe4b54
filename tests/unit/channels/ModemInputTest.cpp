// Modem input as the key wait sees it, in the default and the ASC mode.

#include <gtest/gtest.h>

#include "channels/Channels.h"
#include "include/ErrorNumbers.h"
#include "tests/fakes/ErrorOf.h"
#include "tests/fakes/FakePlatform.h"

namespace quorvine {
namespace {

using namespace std::chrono_literals;
using testing::FakePlatform;

using testing::errorOf;

// Feeds bytes into a fake COM1 and takes them out again through modemHasInput and readModem. The
// first only looks and returns at once; the second waits until it has the requested number of
// bytes or a failure ends it. Bytes are either there beforehand through line().receive, or arrive
// during a wait through fake.waiter.after, which runs on the fake clock.
class ModemInput : public ::testing::Test {
 protected:
  testing::FakeLine& line() { return *fake.serial.com[0]; }

  FakePlatform fake;
  Channels channels{fake.platform, [] {}};
};

TEST_F(ModemInput, HasInputNeverWaitsInTheDefaultMode) {
  EXPECT_FALSE(channels.modemHasInput()) << "no modem channel yet";
  channels.openModemChannel("COM1:2400,N,8,1");
  auto before = fake.clock.now();
  EXPECT_FALSE(channels.modemHasInput());
  EXPECT_EQ(fake.clock.now(), before);
  EXPECT_EQ(fake.waiter.waits, 0);
  line().receive("yn");
  EXPECT_TRUE(channels.modemHasInput());
  EXPECT_EQ(channels.readModem(1), "y");
  EXPECT_EQ(channels.readModem(1), "n");
  EXPECT_FALSE(channels.modemHasInput());
  EXPECT_EQ(channels.readModem(0), "");
}

// One byte is on hand and the other two arrive during the wait, so a read of 3 has to go on
// waiting after each partial success.
TEST_F(ModemInput, ReadWaitsForEachByte) {
  channels.openModemChannel("COM1:2400,N,8,1");
  line().receive("a");
  fake.waiter.after(1s, [&] { line().receive("b"); });
  fake.waiter.after(2s, [&] { line().receive("\x1a"); });
  EXPECT_EQ(channels.readModem(3), "ab\x1a") << "byte 26 is an ordinary byte by default";
}

TEST_F(ModemInput, ReceiveFailuresAreReportedOnceEach) {
  // RB2 leaves room for two bytes, so "z" is lost. The overflow is raised before "x" is delivered
  // and takes no byte with it.
  channels.openModemChannel("COM1:2400,N,8,1,RB2");
  line().receive("xyz");
  EXPECT_EQ(errorOf([&] { channels.readModem(1); }), err::CommunicationBufferOverflow);
  EXPECT_EQ(channels.readModem(1), "x");
  EXPECT_EQ(channels.readModem(1), "y");
  line().receiveWithError('q');
  EXPECT_EQ(errorOf([&] { channels.readModem(1); }), err::DeviceIoError);
  // A byte that came with a line error is kept with its top bit set: 'q' is 0x71 and arrives as
  // 0xF1.
  EXPECT_EQ(channels.readModem(1), std::string(1, static_cast<char>('q' | 0x80)));
}

// A text-mode port that waited here for the next byte would leave every prompt unanswerable
// until the caller sent byte 26.
TEST_F(ModemInput, TextModeLooksWithoutWaitingAndEndsAtByteTwentySix) {
  channels.openModemChannel("COM1:2400,N,8,1,ASC");
  auto before = fake.clock.now();
  EXPECT_FALSE(channels.modemHasInput());
  EXPECT_EQ(fake.clock.now(), before) << "no wait";
  line().receive("k");
  EXPECT_TRUE(channels.modemHasInput());
  EXPECT_TRUE(channels.modemHasInput()) << "the byte is kept";
  line().receive(
      "m\x1a"
      "after");
  // The "k" that modemHasInput already looked at has to come first, so the kept byte is joined
  // with what the port still holds.
  EXPECT_EQ(channels.readModem(2), "km");
  EXPECT_FALSE(channels.modemHasInput());
  EXPECT_FALSE(channels.modemHasInput());
  // The end is remembered: "after" has arrived, but it is not delivered.
  EXPECT_EQ(errorOf([&] { channels.readModem(1); }), err::InputPastEndOfFile);
}

TEST_F(ModemInput, TextModeReadFailsAtByteTwentySix) {
  channels.openModemChannel("COM1:2400,N,8,1,ASC");
  line().receive(
      "a\x1a"
      "b");
  // The "a" read before byte 26 is not returned, and the next read fails too instead of going on
  // with "b".
  EXPECT_EQ(errorOf([&] { channels.readModem(3); }), err::InputPastEndOfFile);
  EXPECT_EQ(errorOf([&] { channels.readModem(1); }), err::InputPastEndOfFile);
}

// resumeModem raises nothing when the device has gone. The channel stays open, and the failure
// shows at the next read or write, each with its own error number.
TEST_F(ModemInput, AfterAFailedResumptionNothingArrivesAndNothingHangs) {
  channels.openModemChannel("COM1:2400,N,8,1");
  channels.serialPort().suspendModem();
  line().exists = false;
  channels.serialPort().resumeModem();
  EXPECT_TRUE(channels.isOpen(ModemChannel));
  EXPECT_FALSE(channels.modemHasInput());
  EXPECT_EQ(errorOf([&] { channels.readModem(1); }), err::DeviceIoError);
  EXPECT_EQ(errorOf([&] { channels.putText(ModemChannel, "x"); }), err::DeviceTimeout);
  channels.closeAllChannels();
}

TEST_F(ModemInput, TerminationEndsAWaitForInput) {
  channels.openModemChannel("COM1:2400,N,8,1");
  // A read has no time limit of its own, so the termination request has to end the wait.
  fake.waiter.after(3s, [&] { fake.signals.requested = true; });
  EXPECT_EQ(errorOf([&] { channels.readModem(1); }), err::DeviceTimeout);
}

}  // namespace
}  // namespace quorvine
