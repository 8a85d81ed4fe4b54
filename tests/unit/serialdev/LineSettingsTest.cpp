// The termios the door's line settings become. Pseudo-terminals drop parity and data bits, so
// these are checked on the attributes themselves.
#include <gtest/gtest.h>
#include <termios.h>

#include "platform/posix/PosixSerialDevice.h"

namespace quorvine {
namespace {

// Starts from attributes a terminal might have been left in: cooked, echoing, with flow control,
// CR translation, ignored parity and 8N2 hardware flow control.
termios cookedAttributes() {
  // The flags the raw test expects cleared start set, and those it expects set (PARMRK, CREAD,
  // CLOCAL, HUPCL) start clear, so a pass there shows that applyLineSettings changed them itself.
  termios t{};
  t.c_iflag = ICRNL | IXON | IXOFF | IGNPAR | IGNBRK | BRKINT | ISTRIP | INLCR | IGNCR;
  t.c_oflag = OPOST | ONLCR;
  t.c_lflag = ICANON | ECHO | ECHOE | ISIG | IEXTEN;
  // CS8 fills the whole CSIZE mask on Linux, so a smaller size comes out right only if the mask is
  // cleared before the new size goes in.
  t.c_cflag = CS8 | CSTOPB | CRTSCTS | PARENB | PARODD | CMSPAR;
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 5;
  return t;
}

TEST(LineSettings, RawInputAndOutputWithMarkedErrors) {
  termios t = cookedAttributes();
  applyLineSettings(t, LineSettings{});
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  EXPECT_EQ(t.c_iflag & (IGNPAR | IGNBRK | BRKINT), 0u) << "errors and breaks must reach us";
  // With PARMRK on and IGNPAR off, a byte with a parity or framing error is read as FF 00 and then
  // the byte, so it can be told from data.
  EXPECT_NE(t.c_iflag & PARMRK, 0u);
  EXPECT_EQ(t.c_cflag & (CREAD | CLOCAL | HUPCL), tcflag_t(CREAD | CLOCAL | HUPCL));
  EXPECT_EQ(t.c_cflag & CRTSCTS, 0u) << "RTS/CTS only while the door watches CTS";
  EXPECT_EQ(t.c_cc[VMIN], 1) << "with VMIN 0 an empty non-blocking read looks like a hang-up";
  EXPECT_EQ(t.c_cc[VTIME], 0);
}

struct FrameCase {
  char parity;
  bool reportParityErrors;
  tcflag_t parityFlags;  // of PARENB, PARODD, CMSPAR
  // In the rows below this is on for parity 'N' whatever reportParityErrors says, and follows
  // reportParityErrors for the other parities.
  bool inputCheck;       // INPCK
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FrameCase; without it a failing case prints as raw bytes.
void PrintTo(const FrameCase& c, std::ostream* out) {
  *out << "parity " << c.parity << (c.reportParityErrors ? " with PE" : "");
}

class ParityAndChecking : public ::testing::TestWithParam<FrameCase> {};

TEST_P(ParityAndChecking, SetsParityBitsAndInputCheck) {
  const auto& c = GetParam();
  termios t = cookedAttributes();
  LineSettings settings;
  settings.parity = c.parity;
  settings.reportParityErrors = c.reportParityErrors;
  applyLineSettings(t, settings);
  EXPECT_EQ(t.c_cflag & (PARENB | PARODD | CMSPAR), c.parityFlags);
  EXPECT_EQ((t.c_iflag & INPCK) != 0, c.inputCheck);
}

// With CMSPAR the parity bit is constant and PARODD picks its value: set for mark ('M'), clear for
// space ('S').
INSTANTIATE_TEST_SUITE_P(Parities, ParityAndChecking,
                         ::testing::Values(FrameCase{'N', false, 0, true},
                                           FrameCase{'N', true, 0, true},
                                           FrameCase{'O', false, PARENB | PARODD, false},
                                           FrameCase{'O', true, PARENB | PARODD, true},
                                           FrameCase{'E', false, PARENB, false},
                                           FrameCase{'E', true, PARENB, true},
                                           FrameCase{'M', false, PARENB | PARODD | CMSPAR, false},
                                           FrameCase{'S', true, PARENB | CMSPAR, true}));

TEST(LineSettings, DataAndStopBits) {
  const struct {
    int dataBits;
    // Counted in half bits so that 1.5 stays an integer: 2 is one stop bit, 3 is one and a half, 4
    // is two.
    int stopBitsTimesTwo;
    tcflag_t size;
    bool twoStopBits;
  } cases[] = {{5, 2, CS5, false},
               {6, 4, CS6, true},
               {7, 2, CS7, false},
               {8, 4, CS8, true},
               {5, 3, CS5, true}};  // 1.5 stop bits: Linux's nearest is 2
  for (const auto& c : cases) {
    termios t = cookedAttributes();
    LineSettings settings;
    settings.dataBits = c.dataBits;
    settings.stopBitsTimesTwo = c.stopBitsTimesTwo;
    applyLineSettings(t, settings);
    EXPECT_EQ(t.c_cflag & CSIZE, c.size) << c.dataBits << " data bits";
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.twoStopBits) << c.stopBitsTimesTwo << "/2 stop bits";
  }
}

TEST(LineSettings, HardwareFlowControlWhenAsked) {
  termios t = cookedAttributes();
  LineSettings settings;
  // From the same starting attributes the default settings clear CRTSCTS in the first test; this
  // field is the only one changed here.
  settings.hardwareFlow = true;
  applyLineSettings(t, settings);
  EXPECT_NE(t.c_cflag & CRTSCTS, 0u);
}

// A speed without a termios constant (any speed is taken on a pseudo-terminal) leaves the rate.
TEST(LineSettings, EverySpeedOfTheListAndNoOther) {
  // The last three rows, 14400, 460800 and 0, are outside the list and expect the B4800 set
  // beforehand. Zero must not become B0, which tells a real line to hang up.
  const struct {
    uint32_t speed;
    speed_t constant;
  } cases[] = {{75, B75},       {110, B110},       {150, B150},       {300, B300},
               {600, B600},     {1200, B1200},     {1800, B1800},     {2400, B2400},
               {4800, B4800},   {9600, B9600},     {19200, B19200},   {38400, B38400},
               {57600, B57600}, {115200, B115200}, {230400, B230400}, {14400, B4800},
               {460800, B4800}, {0, B4800}};
  for (const auto& c : cases) {
    termios t = cookedAttributes();
    // cookedAttributes leaves the speed bits at zero, so a known rate is put in first; a speed
    // that is not taken then shows as B4800.
    cfsetispeed(&t, B4800);
    cfsetospeed(&t, B4800);
    LineSettings settings;
    settings.speed = c.speed;
    applyLineSettings(t, settings);
    EXPECT_EQ(cfgetospeed(&t), c.constant) << c.speed;
    EXPECT_EQ(cfgetispeed(&t), c.constant) << c.speed;
  }
}

}  // namespace
}  // namespace quorvine
