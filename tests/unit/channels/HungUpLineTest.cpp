// A line that has gone away while the door watches its modem lines: the watch ends at once with
// the lost carrier, instead of waiting out the open wait or the output wait for lines that will
// never come on again. Found by the soak: a caller who hung up during the transfer kept the
// door 10 s in the open wait of taking the line back.

#include <gtest/gtest.h>

#include "channels/SerialPort.h"
#include "include/ErrorNumbers.h"
#include "tests/fakes/ErrorOf.h"
#include "tests/fakes/FakeClock.h"
#include "tests/fakes/FakeSerial.h"
#include "tests/fakes/FakeWaiter.h"

namespace quorvine {
namespace {

using testing::errorOf;

struct HungUpLine : ::testing::Test {
  testing::FakeLine& line() { return *devices.com[0]; }
  long msSince(Instant mark) const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - mark).count();
  }

  testing::FakeClock clock;
  testing::FakeWaiter waiter{clock};
  testing::FakeSerialDevices devices;
  SerialPort port{devices, clock, waiter};
};

TEST_F(HungUpLine, TakingTheLineBackAfterTheProgramDoesNotWaitOutTheOpenWait) {
  port.openSerialPort("COM1:2400,N,8,1");  // DSR watched, 10 s open wait
  port.suspendModem();
  line().hungUp = true;  // the caller hung up while the protocol driver had the line
  const Instant before = clock.now();
  port.resumeModem();
  EXPECT_LT(msSince(before), 1000) << "the open wait ran for a line that has gone";
  EXPECT_FALSE(line().open) << "the line is given back";
  EXPECT_EQ(errorOf([&] { port.sendSerialByte('x'); }), err::DeviceTimeout);
}

TEST_F(HungUpLine, OutputOnAWatchedLineFailsAtOnce) {
  port.openSerialPort("COM1:2400,N,8,1,CD1000");
  line().hungUp = true;
  const Instant before = clock.now();
  EXPECT_EQ(errorOf([&] { port.sendSerialByte('x'); }), err::DeviceTimeout);
  EXPECT_LT(msSince(before), 1000) << "the output wait ran for a line that has gone";
}

}  // namespace
}  // namespace quorvine
