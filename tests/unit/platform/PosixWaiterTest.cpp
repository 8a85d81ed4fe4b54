// The one blocking point: it must wake for what it was asked to watch, for a termination
// signal, and at the deadline, and must not wake for anything else or before the deadline.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "platform/posix/DoorWaits.h"
#include "platform/posix/PosixClock.h"
#include "platform/posix/PosixWaiter.h"
#include "tests/fakes/FakeConsole.h"
#include "tests/fakes/FakeSerial.h"

namespace quorvine::testing {
namespace {

using namespace std::chrono_literals;

class Pipe {
 public:
  Pipe() {
    if (::pipe2(ends_, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe2");
  }
  ~Pipe() {
    ::close(ends_[0]);
    ::close(ends_[1]);
  }
  int readEnd() const { return ends_[0]; }
  int writeEnd() const { return ends_[1]; }
  void put() const { ASSERT_EQ(::write(ends_[1], "x", 1), 1); }

 private:
  int ends_[2];
};

class HandleConsole : public FakeConsole {
 public:
  int pollHandle() const override { return handle; }
  int handle = -1;
};

class HandleSerial : public FakeSerialDevice {
 public:
  explicit HandleSerial(int fd)
      : FakeSerialDevice(std::make_shared<FakeLine>(), "handle"), handle(fd) {}
  int pollHandle() const override { return handle; }
  int handle;
};

class PosixWaiterTest : public ::testing::Test {
 protected:
  PosixClock clock;
  PosixSignals signals;
  HandleConsole console;
  PosixWaiter waiter{console, clock, signals};
  Pipe idle;   // never written: a handle that never becomes readable
  Pipe ready;  // written once: readable, and its write end takes more
};

// The far deadline only keeps a broken waiter from hanging the test.
TEST_F(PosixWaiterTest, WakesForEachWatchedHandle) {
  ready.put();
  HandleSerial readable(ready.readEnd()), writable(ready.writeEnd()), silent(idle.readEnd());
  struct Case {
    const char* name;
    int consoleHandle;
    WaitFor what;
  };
  const Case cases[] = {
      {"console input", ready.readEnd(), {true, nullptr, nullptr}},
      {"serial input", idle.readEnd(), {true, &readable, nullptr}},
      {"serial output", idle.readEnd(), {true, &silent, &writable}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    console.handle = c.consoleHandle;
    const Instant deadline = clock.now() + 60s;
    waiter.wait(c.what, deadline);
    EXPECT_LT(clock.now(), deadline);
  }
}

TEST_F(PosixWaiterTest, IgnoresReadyHandlesItWasNotAskedToWatchAndKeepsTheDeadline) {
  ready.put();
  console.handle = ready.readEnd();
  HandleSerial gone(-1);  // a hung-up device has no handle
  const Instant deadline = clock.now() + 20ms;
  waiter.wait({false, &gone, nullptr}, deadline);
  EXPECT_GE(clock.now(), deadline);
}

TEST_F(PosixWaiterTest, ADeadlineAlreadyPastReturnsAtOnce) {
  console.handle = idle.readEnd();
  waiter.wait({true, nullptr, nullptr}, clock.now() - 1s);
  waiter.wait({}, Instant::zero());
}

// The door skips a read that could only answer EAGAIN: an input found empty counts as empty
// until the next wait ends. A byte that arrives meanwhile must not be stranded: the wait still
// watches that input, wakes for it, and the read after it is made.
TEST_F(PosixWaiterTest, AnInputFoundEmptyIsReadAgainOnceAWaitHasSeenItReady) {
  console.handle = idle.readEnd();
  HandleSerial line(ready.readEnd());
  doorWaits::readToEnd(ready.readEnd());
  EXPECT_TRUE(doorWaits::knownEmpty(ready.readEnd()));
  ready.put();  // the caller types after the read that emptied the line
  EXPECT_TRUE(doorWaits::knownEmpty(ready.readEnd())) << "read again before any wait";

  const Instant deadline = clock.now() + 60s;
  waiter.wait({true, &line, nullptr}, deadline);
  EXPECT_LT(clock.now(), deadline) << "the wait did not watch the input it had found empty";
  EXPECT_FALSE(doorWaits::knownEmpty(ready.readEnd()));
  EXPECT_TRUE(doorWaits::knownEmpty(idle.readEnd())) << "the quiet console was not noted";
}

// Without a waiter (a part of the platform used on its own) every read is made.
TEST(DoorWaits, WithoutAWaiterNothingIsKnownEmpty) {
  doorWaits::readToEnd(42);
  EXPECT_FALSE(doorWaits::knownEmpty(42));
  doorWaits::forget(42);
}

class PosixWaiterSignalTest : public PosixWaiterTest {
 protected:
  bool wakePipeEmpty() {
    char byte;
    return ::read(signals.wakeHandle(), &byte, 1) < 0 && errno == EAGAIN;
  }
};

TEST_F(PosixWaiterSignalTest, ASignalBeforeTheWaitStillWakesItAndIsDrained) {
  ::raise(SIGTERM);
  console.handle = idle.readEnd();
  waiter.wait({true, nullptr, nullptr}, std::nullopt);
  EXPECT_TRUE(signals.terminationRequested());
  EXPECT_TRUE(wakePipeEmpty());
  // Nothing left to wait for: the request is known, so the wait does not block for ever.
  waiter.wait({}, std::nullopt);
}

TEST_F(PosixWaiterSignalTest, ASignalDuringTheWaitEndsIt) {
  const pid_t sender = ::fork();
  ASSERT_GE(sender, 0);
  if (sender == 0) {
    const timespec pause{0, 20'000'000};
    ::nanosleep(&pause, nullptr);
    ::kill(::getppid(), SIGHUP);
    ::_exit(0);
  }
  console.handle = idle.readEnd();
  waiter.wait({true, nullptr, nullptr}, std::nullopt);
  EXPECT_TRUE(signals.terminationRequested());
  int status;
  ::waitpid(sender, &status, 0);
}

}  // namespace
}  // namespace quorvine::testing
