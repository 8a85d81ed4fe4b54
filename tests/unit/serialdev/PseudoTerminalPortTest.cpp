// A pseudo-terminal's slave as a serial port, its master as the modem and the caller behind it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "SerialTestSupport.h"
#include "include/ErrorNumbers.h"
#include "platform/posix/PosixSerialDevices.h"

namespace quorvine {
namespace {

using namespace std::string_literals;
using testing::PseudoTerminal;
using testing::ScopedEnv;

// The plain settings the port tests share; stopBitsTimesTwo counts half bits, so 2 is one stop
// bit.
LineSettings eightNoneOne() {
  LineSettings settings;
  settings.speed = 2400;
  settings.parity = 'N';
  settings.dataBits = 8;
  settings.stopBitsTimesTwo = 2;
  return settings;
}

// The members are built in the order they are declared: the terminal first, because com1_ needs
// its slave path, and devices_ last, so that both variables are set before it exists and until it
// has gone. A device opened in a test body is a local there and goes before any of them.
class PseudoTerminalPort : public ::testing::Test {
 protected:
  // The check stands here because ASSERT macros return from the function and so cannot be used in
  // a constructor; a failure in SetUp also keeps the test body from running.
  void SetUp() override { ASSERT_TRUE(line_.ok()) << "no pseudo-terminal available"; }

  std::unique_ptr<SerialDevice> openConfigured() {
    auto device = devices_.openPort(0);
    device->configure(eightNoneOne());
    return device;
  }
  // Going through the master needs no second open of the slave, which is locked while a device
  // holds it, and works just as well before the open and after the close.
  termios slaveAttributes() {
    termios t{};
    EXPECT_EQ(::tcgetattr(line_.master(), &t), 0);  // the master reports the slave's settings
    return t;
  }

  PseudoTerminal line_;
  testing::TemporaryLockDirectory locks_;
  ScopedEnv com1_{"QUORVINE_COM1", line_.slavePath()};
  // Port 1 names a path that does not exist, for the test that raises the lines of a missing
  // device.
  ScopedEnv com2_{"QUORVINE_COM2", "/nonexistent/quorvine-no-such-tty"};
  PosixSerialDevices devices_;
};

TEST_F(PseudoTerminalPort, ReceivesEveryByteAsSent) {
  auto device = openConfigured();
  // Bytes a cooked terminal would act on (CR, ^C, ^D, ^S, ^Q, DEL, NUL) and a data FF, which the
  // terminal doubles on its way in.
  const std::string sent =
      "a\r\x03\x04\x13\x11\x7f\0\xff"
      "z"s;
  line_.send(sent);
  // Ten bytes are sent, but the doubled FF makes eleven for the device to read. It must fold the
  // pair back into one, so the count to wait for is that of the bytes sent.
  const auto got = testing::receiveAtLeast(*device, sent.size());
  EXPECT_EQ(testing::valuesOf(got), sent);
  // An FF taken for the start of an error mark would show here as a line error.
  for (const auto& b : got) EXPECT_FALSE(b.lineError) << int(b.value);
}

TEST_F(PseudoTerminalPort, TransmitsWithoutOutputProcessing) {
  auto device = openConfigured();
  const std::string sent = "line\nnext\r\n\xff\t";
  // transmit may take only part of what it is offered, so the loop offers the remainder again from
  // the first byte not taken.
  size_t taken = 0;
  while (taken < sent.size()) taken += device->transmit(std::string_view(sent).substr(taken));
  // With OPOST and ONLCR left on, each of the two newlines would gain a CR and the 13 bytes would
  // arrive as 15.
  EXPECT_EQ(line_.take(sent.size()), sent);
}

TEST_F(PseudoTerminalPort, ConfigureMakesTheLineRawAndTheCloseGivesItBackAsFound) {
  // Read before the first open, since configure overwrites these attributes.
  const termios found = slaveAttributes();
  {
    // The device lives only in this block: its destructor puts the attributes back, so they are
    // compared after the closing brace.
    auto device = openConfigured();
    termios t = slaveAttributes();
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_NE(t.c_iflag & PARMRK, 0u);
    EXPECT_NE(t.c_cflag & CLOCAL, 0u);
    EXPECT_NE(t.c_cflag & HUPCL, 0u);
    EXPECT_FALSE(device->physicalLine()) << "a pseudo-terminal has no rate of its own";
  }
  const termios after = slaveAttributes();
  EXPECT_EQ(after.c_iflag, found.c_iflag);
  EXPECT_EQ(after.c_oflag, found.c_oflag);
  EXPECT_EQ(after.c_cflag, found.c_cflag);
  EXPECT_EQ(after.c_lflag, found.c_lflag);
  EXPECT_EQ(::memcmp(after.c_cc, found.c_cc, sizeof after.c_cc), 0);
}

// Today's rates are programmed as given; a speed without a termios constant leaves the rate.
TEST_F(PseudoTerminalPort, ProgramsTodaysRates) {
  auto device = devices_.openPort(0);
  auto rateNow = [this] {
    termios t = slaveAttributes();
    return cfgetospeed(&t);
  };
  // 2400 comes last so that the speed tried after the loop meets a known rate.
  for (uint32_t speed : {38400u, 57600u, 115200u, 230400u, 2400u}) {
    LineSettings settings = eightNoneOne();
    settings.speed = speed;
    device->configure(settings);
    const speed_t expected = speed == 38400    ? B38400
                             : speed == 57600  ? B57600
                             : speed == 115200 ? B115200
                             : speed == 230400 ? B230400
                                               : B2400;
    EXPECT_EQ(rateNow(), expected) << speed;
  }
  LineSettings odd = eightNoneOne();
  odd.speed = 31250;
  device->configure(odd);
  EXPECT_EQ(rateNow(), speed_t{B2400}) << "the rate stays as it was";
}

TEST_F(PseudoTerminalPort, WithoutModemLinesReadsAllOnAndTakesLineChanges) {
  auto device = openConfigured();
  // The same three lines read as off after a hang-up, so a port without modem lines must report
  // them on to count as a live connection.
  const ModemLines lines = device->modemLines();
  EXPECT_TRUE(lines.cts && lines.dsr && lines.dcd);
  device->setModemLines(true, false);  // no modem lines: nothing happens, nothing fails
  EXPECT_EQ(device->unsentCount(), 0u);
  EXPECT_FALSE(device->hungUp());
  EXPECT_EQ(device->pollHandle() >= 0, true);
}

TEST_F(PseudoTerminalPort, DiscardInputDropsWhatHasArrived) {
  auto device = openConfigured();
  line_.send("old");
  // Wait until the bytes are in, without taking them.
  pollfd look{device->pollHandle(), POLLIN, 0};
  // Without this wait the discard could run before "old" had arrived, and "old" would then be
  // received ahead of "new". The line must already be raw: a cooked terminal reports nothing
  // readable until a whole line is in.
  ASSERT_EQ(::poll(&look, 1, 5000), 1);
  device->discardInput();
  line_.send("new");
  EXPECT_EQ(testing::valuesOf(testing::receiveAtLeast(*device, 3)), "new");
}

TEST_F(PseudoTerminalPort, SecondOpenOfAHeldDeviceIsUnavailable) {
  auto first = devices_.openPort(0);
  try {
    devices_.openPort(0);
    FAIL() << "a held port opened twice";
  } catch (const DoorError& e) {
    EXPECT_EQ(e.number(), err::DeviceUnavailable);
    EXPECT_NE(e.detail().find("in use"), std::string::npos) << e.detail();
  }
  // The first device has to be destroyed before the next open; until then its lock would refuse
  // that open as well.
  first.reset();
  EXPECT_NO_THROW(devices_.openPort(0)) << "the lock must go with the device";
}

// The caller's side goes away; whichever call looks first must notice it, and from then on the
// device must neither offer a handle (its POLLHUP never ends) nor keep output back.
struct HangUpCase {
  const char* name;
  // The first call made on the device after the master has closed; it has to find the hang-up by
  // itself, as nothing else tells the device.
  std::function<void(SerialDevice&)> firstLook;
};

void PrintTo(const HangUpCase& c, std::ostream* out) {
  *out << c.name;
}

// WithParamInterface adds only the parameter; TestWithParam would bring in a second
// ::testing::Test base beside the fixture's.
class HangUp : public PseudoTerminalPort, public ::testing::WithParamInterface<HangUpCase> {};

TEST_P(HangUp, SwallowsOutputAndOffersNothingToWaitOn) {
  auto device = openConfigured();
  line_.closeMaster();
  GetParam().firstLook(*device);
  EXPECT_TRUE(device->hungUp());
  EXPECT_EQ(device->pollHandle(), -1);
  const ModemLines lines = device->modemLines();
  EXPECT_FALSE(lines.cts || lines.dsr || lines.dcd);
  // All 13 bytes count as taken, so a caller that loops until its output is gone comes to an end.
  EXPECT_EQ(device->transmit("still talking"), 13u);
  std::vector<ReceivedByte> got;
  device->receive(got);
  EXPECT_TRUE(got.empty());
  EXPECT_EQ(device->unsentCount(), 0u);
  // Settings, line changes and discards on a line that has gone must pass quietly, so callers need
  // not check hungUp first.
  EXPECT_NO_THROW(device->configure(eightNoneOne()));
  EXPECT_NO_THROW(device->setModemLines(true, true));
  EXPECT_NO_THROW(device->discardInput());
}

INSTANTIATE_TEST_SUITE_P(
    FirstLook, HangUp,
    ::testing::Values(HangUpCase{"Receive",
                                 [](SerialDevice& d) {
                                   std::vector<ReceivedByte> got;
                                   d.receive(got);
                                 }},
                      HangUpCase{"ModemLines", [](SerialDevice& d) { d.modemLines(); }},
                      HangUpCase{"Transmit", [](SerialDevice& d) { d.transmit("x"); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SerialPortOpen, NameThatIsNoDeviceIsUnavailable) {
  // mkdtemp writes the final name over the X's, so this must be a writable array and not a pointer
  // to a literal.
  char dir[] = "/tmp/quorvine-serial-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string file = std::string(dir) + "/plain-file";
  ::close(::open(file.c_str(), O_WRONLY | O_CREAT, 0644));
  // A missing path, a regular file and a directory: each must end in the same error number.
  for (const std::string& name : {std::string("/nonexistent/ttyS9"), file, std::string(dir)}) {
    ScopedEnv com1("QUORVINE_COM1", name);
    PosixSerialDevices devices;
    try {
      devices.openPort(0);
      // ADD_FAILURE lets the loop go on to the next name and the clean-up below still run, where
      // FAIL would return at once.
      ADD_FAILURE() << name << " opened as a port";
    } catch (const DoorError& e) {
      EXPECT_EQ(e.number(), err::DeviceUnavailable) << name;
    }
  }
  ::unlink(file.c_str());
  ::rmdir(dir);
}

TEST_F(PseudoTerminalPort, RaiseModemLinesSkipsWhatHasNoLinesAndLeavesItAlone) {
  EXPECT_NO_THROW(devices_.raiseModemLines(1)) << "a missing device is skipped";
  termios hangUpOnClose = slaveAttributes();
  // HUPCL drops the modem lines at the last close. It is set beforehand so that the check at the
  // end can tell whether raiseModemLines cleared it on a device that has no lines to hold up.
  hangUpOnClose.c_cflag |= HUPCL;
  ASSERT_EQ(::tcsetattr(line_.master(), TCSANOW, &hangUpOnClose), 0);
  EXPECT_NO_THROW(devices_.raiseModemLines(0)) << "a device without modem lines is skipped";
  EXPECT_NE(slaveAttributes().c_cflag & HUPCL, 0u) << "nothing to keep up: nothing changed";
}

}  // namespace
}  // namespace quorvine
