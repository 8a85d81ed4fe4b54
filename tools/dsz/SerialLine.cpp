#include "tools/dsz/SerialLine.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

#include "tools/dsz/DszEnvironment.h"
#include "tools/dsz/DszError.h"

namespace quorvine::dsz {

std::uint64_t speedInBits(speed_t speed) {
  struct Entry {
    speed_t code;
    std::uint64_t bits;
  };
  static constexpr Entry kSpeeds[] = {
      {B300, 300},       {B600, 600},       {B1200, 1200},     {B2400, 2400},   {B4800, 4800},
      {B9600, 9600},     {B19200, 19200},   {B38400, 38400},   {B57600, 57600}, {B115200, 115200},
      {B230400, 230400}, {B460800, 460800}, {B921600, 921600},
  };
  for (const Entry& entry : kSpeeds) {
    if (entry.code == speed) return entry.bits;
  }
  return 0;
}

termios transferSettings(const termios& current, bool hardwareFlow) {
  termios t = current;
  // XON/XOFF stay off even for "handshake both": Zmodem escapes those bytes itself, and in
  // Xmodem and Ymodem IXON would take data bytes 17 and 19 out of the stream.
  t.c_iflag &=
      ~(IGNBRK | BRKINT | PARMRK | INPCK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY);
  t.c_oflag &= ~OPOST;
  t.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_cflag |= CREAD | CLOCAL;
  // The door needs DTR up after this program's last close of the port.
  t.c_cflag &= ~HUPCL;
  if (hardwareFlow) {
    t.c_cflag |= CRTSCTS;
  } else {
    t.c_cflag &= ~CRTSCTS;
  }
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  return t;
}

SerialLine::SerialLine(const std::string& device, bool hardwareFlow) {
  if (device == kStdioPort) {
    inputFd_ = STDIN_FILENO;
    outputFd_ = STDOUT_FILENO;
  } else {
    // O_NONBLOCK so that the open does not wait for carrier; cleared again for the sender.
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) throw DszError(withErrno("cannot open " + device, errno));
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
      const int err = errno;
      ::close(fd);
      throw DszError(withErrno("cannot set " + device + " to blocking", err));
    }
    inputFd_ = outputFd_ = fd;
    ownsFd_ = true;
  }
  if (tcgetattr(inputFd_, &saved_) != 0) {
    if (ownsFd_) {
      const int err = errno;
      ::close(inputFd_);
      throw DszError(withErrno(device + " is not a serial line", err));
    }
    return;  // stdio on pipes: nothing to set
  }
  bitsPerSecond_ = speedInBits(cfgetospeed(&saved_));
  const termios settings = transferSettings(saved_, hardwareFlow);
  // A pseudo-terminal silently changes some of these, so the read-back is not compared.
  if (tcsetattr(inputFd_, TCSANOW, &settings) != 0) {
    const int err = errno;
    if (ownsFd_) ::close(inputFd_);
    throw DszError(withErrno("cannot set up " + device, err));
  }
  restore_ = true;
}

SerialLine::~SerialLine() {
  if (restore_) {
    termios back = saved_;
    back.c_cflag &= ~HUPCL;
    tcsetattr(inputFd_, TCSANOW, &back);
  }
  if (ownsFd_) ::close(inputFd_);
}

std::optional<bool> SerialLine::carrier() const {
  int lines = 0;
  if (ioctl(inputFd_, TIOCMGET, &lines) != 0) return std::nullopt;
  return (lines & TIOCM_CAR) != 0;
}

}  // namespace quorvine::dsz
