// "stdio" as a port with standard input and output on pipes, as a BBS that runs native doors
// without a terminal gives them. Standard output is a pipe during these tests, so the checks
// run after it has been put back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "SerialTestSupport.h"
#include "platform/posix/PosixSerialDevices.h"

namespace quorvine {
namespace {

using testing::ScopedEnv;

class StandardIoPort : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::pipe(toDoor_), 0);
    ASSERT_EQ(::pipe(fromDoor_), 0);
    savedIn_ = ::dup(0);
    savedOut_ = ::dup(1);
    ::dup2(toDoor_[0], 0);
    ::dup2(fromDoor_[1], 1);
    ::close(toDoor_[0]);
    ::close(fromDoor_[1]);
  }
  void TearDown() override {
    putStandardBack();
    if (toDoor_[1] >= 0) ::close(toDoor_[1]);
    if (fromDoor_[0] >= 0) ::close(fromDoor_[0]);
  }
  void putStandardBack() {
    if (savedIn_ < 0) return;
    ::dup2(savedIn_, 0);
    ::dup2(savedOut_, 1);
    ::close(savedIn_);
    ::close(savedOut_);
    savedIn_ = savedOut_ = -1;
  }
  std::string readFromDoor() {
    char buffer[256];
    const ssize_t n = ::read(fromDoor_[0], buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
  }

  int toDoor_[2] = {-1, -1};
  int fromDoor_[2] = {-1, -1};
  int savedIn_ = -1;
  int savedOut_ = -1;
  ScopedEnv com2_{"QUORVINE_COM2", "stdio"};
};

TEST_F(StandardIoPort, CarriesBytesBothWaysWithoutLineSettings) {
  PosixSerialDevices devices;
  bool stdio = devices.anyPortIsStdio();
  std::string received, sent;
  ModemLines lines{false, false, false};
  bool blockingAgain = false;
  {
    auto device = devices.openPort(1);
    device->configure(LineSettings{});  // pipes have no line settings: nothing to do
    device->setModemLines(false, false);
    lines = device->modemLines();
    // No in-band marks on a pipe: bytes pass as they are.
    EXPECT_EQ(::write(toDoor_[1], "\xff\x00q", 3), 3);
    received = testing::valuesOf(testing::receiveAtLeast(*device, 3));
    device->transmit("out\n");
    sent = readFromDoor();
  }
  // The pipes are shared with programs the door starts: they must not stay non-blocking.
  blockingAgain =
      (::fcntl(0, F_GETFL) & O_NONBLOCK) == 0 && (::fcntl(1, F_GETFL) & O_NONBLOCK) == 0;
  const bool standardStillOpen = ::fcntl(0, F_GETFD) >= 0 && ::fcntl(1, F_GETFD) >= 0;
  putStandardBack();

  EXPECT_TRUE(stdio);
  EXPECT_EQ(received, std::string("\xff\x00q", 3));
  EXPECT_EQ(sent, "out\n");
  EXPECT_TRUE(lines.cts && lines.dsr && lines.dcd);
  EXPECT_TRUE(blockingAgain);
  EXPECT_TRUE(standardStillOpen) << "closing the device closes only its own handles";
}

TEST_F(StandardIoPort, ClosedInputIsAHangUp) {
  PosixSerialDevices devices;
  bool hungUp = false;
  int handle = 0;
  size_t swallowed = 0;
  std::string lastBytes;
  ModemLines lines{true, true, true};
  {
    auto device = devices.openPort(1);
    EXPECT_EQ(::write(toDoor_[1], "bye", 3), 3);
    ::close(toDoor_[1]);
    toDoor_[1] = -1;
    lines = device->modemLines();  // the first look: must notice the hang-up
    std::vector<ReceivedByte> got;
    device->receive(got);
    lastBytes = testing::valuesOf(got);
    hungUp = device->hungUp();
    handle = device->pollHandle();
    swallowed = device->transmit("gone");
  }
  putStandardBack();

  EXPECT_FALSE(lines.cts || lines.dsr || lines.dcd) << "a caller that has gone shows no lines";
  EXPECT_EQ(lastBytes, "bye") << "what came before the hang-up is not lost";
  EXPECT_TRUE(hungUp);
  EXPECT_EQ(handle, -1);
  EXPECT_EQ(swallowed, 4u);
}

TEST_F(StandardIoPort, ReaderGoneIsAHangUp) {
  // The door ignores SIGPIPE, so a write to a pipe nobody reads fails with EPIPE.
  const auto previous = ::signal(SIGPIPE, SIG_IGN);
  PosixSerialDevices devices;
  size_t swallowed = 0;
  bool hungUp = false;
  {
    auto device = devices.openPort(1);
    ::close(fromDoor_[0]);
    fromDoor_[0] = -1;
    swallowed = device->transmit("anyone?");
    hungUp = device->hungUp();
  }
  putStandardBack();
  ::signal(SIGPIPE, previous);

  EXPECT_EQ(swallowed, 7u);
  EXPECT_TRUE(hungUp);
}

}  // namespace
}  // namespace quorvine
