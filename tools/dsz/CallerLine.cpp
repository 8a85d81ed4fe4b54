/*
 * Turns a device-table entry into a pair of descriptors for one transfer, sets them up, and undoes
 * the changes at the end. The constructor first picks or opens the descriptors, then notes their
 * state, then changes modes, so what is saved is the state before raw mode and O_NONBLOCK. After
 * that, LineRelay moves bytes through read() and write(), which reduce system call results to
 * done, wouldBlock or hungUp. Setup, carrier(), unsent() and discardQueued() depend on whether the
 * input proved to be a terminal. restore() runs once, from the destructor, an explicit call or a
 * constructor that fails halfway.
 */
#include "tools/dsz/CallerLine.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "tools/dsz/DszError.h"
#include "tools/dsz/LineSettings.h"
#include "tools/dsz/Messages.h"
#include "tools/dsz/PollWait.h"

namespace quorvine::dsz {

namespace {

bool isSocket(int fd) {
  struct stat info {};
  return ::fstat(fd, &info) == 0 && S_ISSOCK(info.st_mode);
}

bool descriptorOpen(int fd) {
  return ::fcntl(fd, F_GETFD) >= 0;
}

// A failed ioctl gives nothing rather than 0, since 0 is a real answer: a line whose modem signals
// are all down.
std::optional<int> modemLinesOf(int fd) {
  int lines = 0;
  if (::ioctl(fd, TIOCMGET, &lines) != 0) return std::nullopt;
  return lines;
}

// Linux's numbers for the devices of /dev/pts.
constexpr unsigned kFirstPtsMajor = 136;
constexpr unsigned kLastPtsMajor = 143;

// `device` is written only for a character device, so it means something only when the result is
// true.
bool isPseudoTerminal(int fd, dev_t& device) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISCHR(info.st_mode)) return false;
  device = info.st_rdev;
  return major(info.st_rdev) >= kFirstPtsMajor && major(info.st_rdev) <= kLastPtsMajor;
}

}  // namespace

CallerLine::CallerLine(const LineName& wanted, bool hardwareFlow, Messages& messages)
    : name_(wanted.entry) {
  switch (wanted.kind) {
    case LineName::Kind::device:
      openDevice(wanted, messages);
      break;
    case LineName::Kind::standardIo:
      inputFd_ = STDIN_FILENO;
      outputFd_ = STDOUT_FILENO;
      break;
    case LineName::Kind::descriptor:
      attachInherited(wanted);
      break;
    case LineName::Kind::telnet:
      attachTelnet(wanted);
      break;
  }
  try {
    inputIsSocket_ = isSocket(inputFd_);
    outputIsSocket_ = isSocket(outputFd_);
    // Both ends are noted before either is changed. Standard input and output may be one terminal,
    // and noting the output after prepareTerminal() would save the raw settings as the ones to put
    // back.
    savedInput_.capture(inputFd_);
    savedOutput_.capture(outputFd_);
    terminal_ = savedInput_.isTerminal();
    if (terminal_) {
      // The line this program closes itself must keep DTR up for the BBS; the others are not
      // closed here, and keep their HUPCL as the door set it.
      prepareTerminal(hardwareFlow, wanted.kind != LineName::Kind::device, messages);
    } else if (wanted.kind == LineName::Kind::device || wanted.kind == LineName::Kind::descriptor) {
      // Standard input and output may be a pipe and a telnet line is a socket, so those go on
      // without terminal settings; an opened device or a plain descriptor must be a terminal.
      throw DszError(name_ + " is not a serial line");
    }
    if (!inputIsSocket_) useWithoutBlocking(inputFd_, savedInput_);
    if (!outputIsSocket_ && outputFd_ != inputFd_) useWithoutBlocking(outputFd_, savedOutput_);
  } catch (...) {
    // No destructor runs for an object whose constructor throws, so the settings and an opened
    // device are given back here.
    restore();
    throw;
  }
}

CallerLine::~CallerLine() {
  restore();
}

// The order matters: a missing device is reported before a lock is taken for it, and a device
// locked by another process is never opened. When locking is skipped, the transfer goes on with a
// message.
void CallerLine::openDevice(const LineName& wanted, Messages& messages) {
  struct stat info {};
  if (::stat(wanted.path.c_str(), &info) != 0) {
    throw DszError(withErrno("cannot open " + wanted.path, errno));
  }
  const UucpLock::Result lock = lock_.take(wanted.path);
  if (lock.outcome == UucpLock::Outcome::busy) {
    throw DszError(wanted.path + " is in use by process " + std::to_string(lock.holder) + " (" +
                   lock.path + ")");
  }
  if (lock.outcome == UucpLock::Outcome::skipped) {
    messages.say("no lock file for " + wanted.path + ": " + lock.detail);
  }
  // O_NONBLOCK so that the open does not wait for carrier.
  const int fd = ::open(wanted.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw DszError(withErrno("cannot open " + wanted.path, errno));
  inputFd_ = outputFd_ = fd;
  // Set for this kind of line alone, so restore() leaves inherited descriptors open.
  ownsFd_ = true;
  // Cleared before the settings are noted, so that putting them back keeps it cleared.
  termios settings{};
  // A failure here is passed over, because the constructor refuses a device that is not a
  // terminal.
  if (::tcgetattr(fd, &settings) == 0 && (settings.c_cflag & HUPCL) != 0) {
    settings.c_cflag &= ~HUPCL;
    ::tcsetattr(fd, TCSANOW, &settings);
  }
}

void CallerLine::attachInherited(const LineName& wanted) {
  if (!descriptorOpen(wanted.fd)) {
    throw DszError(name_ + ": descriptor " + std::to_string(wanted.fd) + " is not open");
  }
  inputFd_ = outputFd_ = wanted.fd;
}

void CallerLine::attachTelnet(const LineName& wanted) {
  if (!descriptorOpen(wanted.fd)) {
    throw DszError(name_ + ": descriptor " + std::to_string(wanted.fd) + " is not open");
  }
  if (!isSocket(wanted.fd)) throw DszError(name_ + ": descriptor is not a socket");
  inputFd_ = outputFd_ = wanted.fd;
  telnet_ = true;
}

void CallerLine::prepareTerminal(bool hardwareFlow, bool keepHangUp, Messages& messages) {
  modemLines_ = modemLinesOf(inputFd_);
  const termios& found = savedInput_.settings();
  // The rate comes from the settings as found. Together with modemLines_ it decides slowSerial(),
  // and so how large a pipe LineRelay puts before the line.
  bitsPerSecond_ = speedInBits(cfgetospeed(&found));
  const FlowDecision flow = decideHardwareFlow(hardwareFlow, modemLines_, name_);
  if (!flow.note.empty()) messages.say(flow.note);
  const termios settings = transferSettings(found, {flow.hardwareFlow, keepHangUp});
  // A pseudo-terminal silently keeps some of these as it likes, so the read-back is not
  // compared.
  if (::tcsetattr(inputFd_, TCSANOW, &settings) != 0) {
    throw DszError(withErrno("cannot set up " + name_, errno));
  }
}

void CallerLine::useWithoutBlocking(int fd, SavedTerminal& saved) {
  // O_NONBLOCK is added to the flags noted earlier, so the descriptor's other status flags stay in
  // force.
  if (!saved.captured() || ::fcntl(fd, F_SETFL, saved.flags() | O_NONBLOCK) != 0) {
    throw DszError(withErrno("cannot use " + name_ + " without blocking", errno));
  }
}

std::optional<bool> CallerLine::carrier() const {
  if (!terminal_) return std::nullopt;
  // Asked afresh on each call, as carrier can drop during a transfer; modemLines_ holds only the
  // state at setup.
  const auto lines = modemLinesOf(inputFd_);
  if (!lines) return std::nullopt;
  return (*lines & TIOCM_CAR) != 0;
}

// A result of 0 bytes counts as a hang-up, so `size` must be at least 1.
CallerLine::Io CallerLine::read(char* buffer, std::size_t size, std::size_t& count) {
  count = 0;
  const ssize_t got = inputIsSocket_ ? ::recv(inputFd_, buffer, size, MSG_DONTWAIT)
                                     : ::read(inputFd_, buffer, size);
  if (got > 0) {
    count = static_cast<std::size_t>(got);
    return Io::done;
  }
  if (got < 0 && wouldBlock(errno)) return Io::wouldBlock;
  return Io::hungUp;  // end of file, EIO of a hung-up terminal, a reset connection
}

// May take only part of `bytes`: of 1000 bytes, `count` can come back as 300 with Io::done, and
// the other 700 are still the caller's to send. MSG_NOSIGNAL turns a vanished peer into an error,
// hence hungUp, instead of a SIGPIPE that would end the program.
CallerLine::Io CallerLine::write(std::string_view bytes, std::size_t& count) {
  count = 0;
  const ssize_t done =
      outputIsSocket_ ? ::send(outputFd_, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL)
                      : ::write(outputFd_, bytes.data(), bytes.size());
  if (done >= 0) {
    count = static_cast<std::size_t>(done);
    return Io::done;
  }
  return wouldBlock(errno) ? Io::wouldBlock : Io::hungUp;
}

std::size_t CallerLine::unsent() const {
  int queued = 0;
  // Failure counts as an empty queue, so LineRelay::drain() does not wait until its deadline on a
  // line that cannot report one.
  if (!terminal_ || ::ioctl(outputFd_, TIOCOUTQ, &queued) != 0 || queued < 0) return 0;
  return static_cast<std::size_t>(queued);
}

void CallerLine::discardQueued() {
  if (terminal_) ::tcflush(inputFd_, TCIOFLUSH);
}

int CallerLine::openForSender() const {
  dev_t input = 0;
  dev_t output = 0;
  // Input and output must be the same pseudo-terminal. Telnet is ruled out because its bytes have
  // to be encoded on the way, which a sender writing directly would bypass.
  if (telnet_ || !terminal_ || !isPseudoTerminal(inputFd_, input) ||
      !isPseudoTerminal(outputFd_, output) || input != output) {
    return -1;
  }
  // A new open of the same device, so that the sender blocks in its writes while this program
  // keeps its own descriptors non-blocking (the file status flags belong to the open).
  const std::string self = "/proc/self/fd/" + std::to_string(outputFd_);
  return ::open(self.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
}

void CallerLine::restore() {
  // A second close could hit an unrelated descriptor that has since been given the same number.
  // The settings go back first, while the device is still open.
  if (restored_) return;
  restored_ = true;
  savedInput_.restore();
  savedOutput_.restore();
  if (ownsFd_) ::close(inputFd_);
}

}  // namespace quorvine::dsz
