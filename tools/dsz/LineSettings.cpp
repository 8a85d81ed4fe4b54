/*
 * Works out a transfer's termios from the line's current one, and converts between speed codes and
 * bit rates through one shared table. Nothing here touches a device: the settings and modem bits
 * come in as arguments and the results go back by value. The flow decision yields the flag that
 * the settings request takes, so it is made first.
 */
#include "tools/dsz/LineSettings.h"

#include <sys/ioctl.h>

namespace quorvine::dsz {

namespace {

struct Speed {
  speed_t code;
  std::uint64_t bits;
};

// Slowest first.
constexpr Speed kSpeeds[] = {
    {B75, 75},         {B110, 110},       {B150, 150},     {B300, 300},       {B600, 600},
    {B1200, 1200},     {B1800, 1800},     {B2400, 2400},   {B4800, 4800},     {B9600, 9600},
    {B19200, 19200},   {B38400, 38400},   {B57600, 57600}, {B115200, 115200}, {B230400, 230400},
    {B460800, 460800}, {B921600, 921600},
};

}  // namespace

std::uint64_t speedInBits(speed_t speed) {
  for (const Speed& entry : kSpeeds) {
    if (entry.code == speed) return entry.bits;
  }
  return 0;
}

std::optional<speed_t> speedCodeAtMost(std::uint64_t bitsPerSecond) {
  std::optional<speed_t> best;
  for (const Speed& entry : kSpeeds) {
    // The table ascends, so the last match is the fastest: 50000 passes 38400, fails 57600 and
    // gives B38400.
    if (entry.bits <= bitsPerSecond) best = entry.code;
  }
  return best;
}

termios transferSettings(const termios& current, const TransferSettingsRequest& request) {
  termios t = current;
  t.c_iflag &= ~(IGNBRK | BRKINT | IGNPAR | PARMRK | INPCK | ISTRIP | INLCR | IGNCR | ICRNL | IXON |
                 IXOFF | IXANY | IUCLC | IMAXBEL);
  t.c_oflag &= ~OPOST;
  // TOSTOP off: a sender that writes the line itself may be in a background process group of it.
  t.c_lflag &= ~(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN | TOSTOP);
  // CSIZE is a multi-bit field, so it is emptied before CS8 is set; CSTOPB is left alone.
  t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR);
  t.c_cflag |= CS8 | CREAD | CLOCAL;
  if (!request.keepHangUp) t.c_cflag &= ~HUPCL;
  if (request.hardwareFlow) {
    t.c_cflag |= CRTSCTS;
  } else {
    t.c_cflag &= ~CRTSCTS;
  }
  // With ICANON off, a blocking read returns as soon as one byte is there, without a timer.
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  return t;
}

FlowDecision decideHardwareFlow(bool requested, std::optional<int> modemLines,
                                const std::string& lineName) {
  FlowDecision decision;
  if (!requested) return decision;
  // The empty case is tested first, since an empty optional must not be dereferenced.
  if (!modemLines || (*modemLines & TIOCM_CTS) != 0) {
    decision.hardwareFlow = true;
    return decision;
  }
  decision.note = "CTS is off on " + lineName +
                  ": sending without RTS/CTS flow control (a cable without CTS would hold "
                  "every byte)";
  return decision;
}

}  // namespace quorvine::dsz
