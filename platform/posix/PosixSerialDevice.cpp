#include "PosixSerialDevice.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <system_error>

#include "DoorWaits.h"
#include "ErrnoText.h"
#include "LastWords.h"
#include "include/ErrorNumbers.h"

namespace quorvine {

namespace {

constexpr std::chrono::milliseconds kHangUpLookInterval{20};
constexpr int kAsksPerClockLook = 32;

// The monotonic clock to the kernel's tick, which costs a fraction of the exact one: the door
// asks for the lines before every byte it sends, and a look every 20 ms needs no more.
std::chrono::steady_clock::time_point coarseNow() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return std::chrono::steady_clock::time_point(std::chrono::seconds(now.tv_sec) +
                                               std::chrono::nanoseconds(now.tv_nsec));
}

// More than any line delivers between two looks; a source without end (a zero device) still
// cannot hold one receive for ever.
constexpr size_t receiveLimitPerCall = 64 * 1024;

tcflag_t sizeFlag(int dataBits) {
  switch (dataBits) {
    case 5:
      return CS5;
    case 6:
      return CS6;
    case 7:
      return CS7;
    default:
      return CS8;
  }
}

tcflag_t parityFlags(char parity) {
  switch (parity) {
    case 'O':
      return PARENB | PARODD;
    case 'E':
      return PARENB;
    case 'M':
      return PARENB | PARODD | CMSPAR;
    case 'S':
      return PARENB | CMSPAR;
    default:
      return 0;
  }
}

std::string failure(const std::string& name, const char* call, int errnoValue) {
  return name + ": " + call + ": " + errnoText(errnoValue);
}

// The other side of a socket or pipe has gone.
bool isLostConnection(int errnoValue) {
  return errnoValue == EIO || errnoValue == EPIPE || errnoValue == ECONNRESET ||
         errnoValue == ENOTCONN || errnoValue == ETIMEDOUT || errnoValue == ENXIO;
}

}  // namespace

std::optional<speed_t> speedConstant(uint32_t speed) {
  switch (speed) {
    case 75:
      return B75;
    case 110:
      return B110;
    case 150:
      return B150;
    case 300:
      return B300;
    case 600:
      return B600;
    case 1200:
      return B1200;
    case 1800:
      return B1800;
    case 2400:
      return B2400;
    case 4800:
      return B4800;
    case 9600:
      return B9600;
    case 19200:
      return B19200;
    case 38400:
      return B38400;
    case 57600:
      return B57600;
    case 115200:
      return B115200;
    case 230400:
      return B230400;
    default:
      return std::nullopt;
  }
}

void applyLineSettings(termios& attributes, const LineSettings& settings) {
  attributes.c_iflag &= ~(IGNBRK | BRKINT | IGNPAR | INPCK | ISTRIP | INLCR | IGNCR | ICRNL | IXON |
                          IXOFF | IXANY | IMAXBEL | IUCLC);
  // Breaks and bad bytes arrive marked in band. A parity error is only marked when asked for;
  // with no parity, INPCK costs nothing and makes the kernel mark framing errors. Without it
  // the driver's counters tell of them.
  attributes.c_iflag |= PARMRK;
  if (settings.parity == 'N' || settings.reportParityErrors) attributes.c_iflag |= INPCK;

  attributes.c_oflag &= ~OPOST;
  attributes.c_lflag &= ~(ICANON | ECHO | ECHOE | ECHOK | ECHONL | ECHOCTL | ECHOPRT | ECHOKE |
                          ISIG | IEXTEN | NOFLSH | TOSTOP);

  attributes.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
  attributes.c_cflag |=
      CREAD | CLOCAL | HUPCL | sizeFlag(settings.dataBits) | parityFlags(settings.parity);
  // Output the door holds while CTS is off must also wait in the driver and the UART.
  if (settings.hardwareFlow) attributes.c_cflag |= CRTSCTS;
  // Linux offers no one and a half stop bits; two is the nearest.
  if (settings.stopBitsTimesTwo > 2) attributes.c_cflag |= CSTOPB;

  // One byte satisfies a read, so a non-blocking read with nothing there says EAGAIN instead of
  // returning 0, which would look like a hang-up.
  attributes.c_cc[VMIN] = 1;
  attributes.c_cc[VTIME] = 0;

  if (const auto speed = speedConstant(settings.speed)) {
    cfsetispeed(&attributes, *speed);
    cfsetospeed(&attributes, *speed);
  }
}

PosixSerialDevice::PosixSerialDevice(DeviceHandles handles) : handles_(std::move(handles)) {
  doorWaits::forget(handles_.input);
  for (const SavedTerminal* saved : {&handles_.savedInput, &handles_.savedOutput})
    if (saved->captured()) rememberTerminal(saved);
  terminal_ = ::isatty(handles_.input) == 1;
  hasCounters_ = terminal_;
  unmarkedErrors_ = unmarkedErrorCount();
}

PosixSerialDevice::~PosixSerialDevice() {
  if (handles_.exclusive) ::ioctl(handles_.input, TIOCNXCL);
  // The terminal and its descriptors as the BBS gave them; for a device, as it was found.
  forgetTerminal(&handles_.savedInput);
  forgetTerminal(&handles_.savedOutput);
  handles_.savedOutput.restore();
  handles_.savedInput.restore();
  if (handles_.output != handles_.input) ::close(handles_.output);
  ::close(handles_.input);
}

void PosixSerialDevice::configure(const LineSettings& settings) {
  if (hungUp_) return;
  termios attributes{};
  if (::tcgetattr(handles_.input, &attributes) != 0) {
    if (errno == EIO) return hangUp();
    if (errno == ENOTTY || errno == EINVAL) return;  // not a terminal: nothing to set
    raiseError(err::DeviceUnavailable, failure(handles_.name, "tcgetattr", errno));
  }
  applyLineSettings(attributes, settings);
  // A pseudo-terminal takes this but keeps CS8 and no parity; what it keeps is not checked.
  int result;
  do {
    result = ::tcsetattr(handles_.input, TCSANOW, &attributes);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    if (errno == EIO) return hangUp();
    if (errno == ENOTTY) return;
    raiseError(err::DeviceUnavailable, failure(handles_.name, "tcsetattr", errno));
  }
  marksInBand_ = true;
  framingInBand_ = (attributes.c_iflag & INPCK) != 0;
  decoder_.reset();
  unmarkedErrors_ = unmarkedErrorCount();
}

void PosixSerialDevice::setModemLines(bool dtr, bool rts) {
  if (hungUp_ || noModemLines_) return;
  const int on = (dtr ? TIOCM_DTR : 0) | (rts ? TIOCM_RTS : 0);
  const int off = (dtr ? 0 : TIOCM_DTR) | (rts ? 0 : TIOCM_RTS);
  for (auto [request, bits] : {std::pair{TIOCMBIS, on}, std::pair{TIOCMBIC, off}}) {
    if (bits == 0) continue;
    if (::ioctl(handles_.input, request, &bits) != 0) {
      if (errno == EIO) return hangUp();
      return;  // no modem lines (ENOTTY) or none the driver lets us set
    }
  }
}

ModemLines PosixSerialDevice::modemLines() {
  if (noModemLines_) {
    // Without modem lines only a hang-up changes the answer; reads and writes notice it too,
    // so looking for one a few times a second is enough, and the clock that says when is read
    // only every few dozen asks (the door asks before every byte it sends).
    if (++asksSinceClock_ < kAsksPerClockLook)
      return hungUp_ ? ModemLines{false, false, false} : ModemLines{};
    asksSinceClock_ = 0;
    const auto now = coarseNow();
    if (now - lastHangUpLook_ >= kHangUpLookInterval) {
      lastHangUpLook_ = now;
      lookForHangUp();
    }
    return hungUp_ ? ModemLines{false, false, false} : ModemLines{};
  }
  lookForHangUp();
  if (hungUp_) return {false, false, false};
  int bits = 0;
  if (::ioctl(handles_.input, TIOCMGET, &bits) != 0) {
    if (errno == EIO) {
      hangUp();
      return {false, false, false};
    }
    noModemLines_ = errno == ENOTTY || errno == EINVAL;
    lastHangUpLook_ = coarseNow();
    return {};  // no modem lines: all on
  }
  return {(bits & TIOCM_CTS) != 0, (bits & TIOCM_DSR) != 0, (bits & TIOCM_CAR) != 0};
}

void PosixSerialDevice::discardInput() {
  received_.clear();
  decoder_.reset();
  doorWaits::forget(handles_.input);
  if (hungUp_) return;
  if (terminal_ && ::tcflush(handles_.input, TCIFLUSH) != 0 && errno == EIO) return hangUp();
  unmarkedErrors_ = unmarkedErrorCount();
}

void PosixSerialDevice::receive(std::vector<ReceivedByte>& out) {
  readAvailable();
  out.insert(out.end(), received_.begin(), received_.end());
  received_.clear();
}

size_t PosixSerialDevice::transmit(std::string_view bytes) {
  // A modem that has lost the caller swallows whatever it is given.
  if (hungUp_) return bytes.size();
  if (bytes.empty()) return 0;
  ssize_t written = ::write(handles_.output, bytes.data(), bytes.size());
  if (written >= 0) return static_cast<size_t>(written);
  const int error = errno;
  if (error == EAGAIN || error == EINTR) return 0;  // EWOULDBLOCK is EAGAIN on Linux
  if (isLostConnection(error)) {
    hangUp();
    return bytes.size();
  }
  if (error == ENOSPC || error == EDQUOT)
    raiseError(err::DiskFull, failure(handles_.name, "write", error));
  raiseError(err::DeviceIoError, failure(handles_.name, "write", error));
}

size_t PosixSerialDevice::unsentCount() {
  if (hungUp_) return 0;
  int count = 0;
  // TIOCOUTQ is SIOCOUTQ for a socket: what the peer has not yet taken.
  if (::ioctl(handles_.output, TIOCOUTQ, &count) != 0) {
    if (errno == EIO) hangUp();
    return 0;
  }
  return count > 0 ? static_cast<size_t>(count) : 0;
}

void PosixSerialDevice::handOver() {
  if (handedOver_) return;
  handedOver_ = true;
  // The protocol driver opens the device by name and may lock it itself.
  if (handles_.exclusive) ::ioctl(handles_.input, TIOCNXCL);
  if (handles_.locked) ::flock(handles_.input, LOCK_UN);
  // Programs inherit standard I/O and inherited descriptors: they get them blocking, as found.
  restoreDescriptorFlags();
}

void PosixSerialDevice::takeBack() {
  if (!handedOver_) return;
  handedOver_ = false;
  setNonBlocking();
  if (handles_.locked && ::flock(handles_.input, LOCK_EX | LOCK_NB) != 0) {
    handles_.locked = false;
    raiseError(err::DeviceUnavailable, handles_.name + ": in use by another program");
  }
  if (handles_.exclusive) ::ioctl(handles_.input, TIOCEXCL);
  received_.clear();
  decoder_.reset();
  inputEnded_ = false;
  doorWaits::forget(handles_.input);
  unmarkedErrors_ = unmarkedErrorCount();
}

int PosixSerialDevice::pollHandle() const {
  return hungUp_ || inputEnded_ ? -1 : handles_.input;
}

int PosixSerialDevice::outputPollHandle() const {
  return hungUp_ ? -1 : handles_.output;
}

void PosixSerialDevice::readAvailable() {
  // After a read that emptied the line, or a wait that found nothing on it, another read could
  // only say EAGAIN: the next wait is where something new is noticed.
  if (hungUp_ || doorWaits::knownEmpty(handles_.input)) return;
  noteUnmarkedErrors();
  char buffer[4096];
  size_t total = 0;
  while (total < receiveLimitPerCall) {
    const ssize_t count = ::read(handles_.input, buffer, sizeof buffer);
    if (count > 0) {
      total += static_cast<size_t>(count);
      const std::string_view bytes(buffer, static_cast<size_t>(count));
      if (marksInBand_) {
        decoder_.decode(bytes, received_);
      } else {
        decoder_.passThrough(bytes, received_);
      }
      // Less than asked for: that was all there was.
      if (static_cast<size_t>(count) < sizeof buffer && doorWaits::inUse())
        return doorWaits::readToEnd(handles_.input);
      continue;
    }
    if (count == 0) {
      // End of input: a socket's peer or a pipe's writer has gone, a terminal's other side has
      // gone when poll says so; otherwise this is a file or a null device, which has simply
      // nothing more for now.
      pollfd look{handles_.input, POLLIN, 0};
      if (handles_.socket || (::poll(&look, 1, 0) == 1 && (look.revents & POLLHUP))) {
        hangUp();
      } else if (!terminal_) {
        inputEnded_ = true;
      }
      return;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN) return doorWaits::readToEnd(handles_.input);
    if (isLostConnection(errno)) return hangUp();
    raiseError(err::DeviceIoError, failure(handles_.name, "read", errno));
  }
}

void PosixSerialDevice::noteUnmarkedErrors() {
  if (!hasCounters_) return;
  const uint64_t now = unmarkedErrorCount();
  if (now != unmarkedErrors_) decoder_.markNextByte();
  unmarkedErrors_ = now;
}

bool PosixSerialDevice::hangUpSeen() {
  lookForHangUp();
  return hungUp_;
}

void PosixSerialDevice::lookForHangUp() {
  if (hungUp_) return;
  pollfd look{handles_.input, POLLIN | POLLRDHUP, 0};
  // What arrived before the hang-up is kept for the next receive.
  if (::poll(&look, 1, 0) == 1 && (look.revents & (POLLHUP | POLLRDHUP | POLLERR))) {
    doorWaits::forget(handles_.input);
    readAvailable();
  }
}

void PosixSerialDevice::hangUp() {
  hungUp_ = true;
  decoder_.reset();
}

uint64_t PosixSerialDevice::unmarkedErrorCount() {
  if (!hasCounters_) return 0;
  serial_icounter_struct counts{};
  if (::ioctl(handles_.input, TIOCGICOUNT, &counts) != 0) {
    hasCounters_ = false;  // a pseudo-terminal or a driver that keeps no counters
    return 0;
  }
  uint64_t errors =
      static_cast<unsigned>(counts.overrun) + static_cast<unsigned>(counts.buf_overrun);
  if (!framingInBand_) errors += static_cast<unsigned>(counts.frame);
  return errors;
}

void PosixSerialDevice::restoreDescriptorFlags() {
  if (handles_.savedOutput.captured())
    ::fcntl(handles_.output, F_SETFL, handles_.savedOutput.flags());
  if (handles_.savedInput.captured()) ::fcntl(handles_.input, F_SETFL, handles_.savedInput.flags());
}

void PosixSerialDevice::setNonBlocking() {
  for (int fd : {handles_.input, handles_.output}) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  }
}

}  // namespace quorvine
