#include "PosixSerialDevices.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

#include "PosixFileErrors.h"
#include "PosixOwnedFd.h"
#include "PosixPathResolver.h"
#include "PosixSerialDevice.h"
#include "include/ErrorNumbers.h"

namespace quorvine {

namespace {

constexpr const char* stdioName = "stdio";
constexpr const char* defaultDevices[2] = {"/dev/ttyS0", "/dev/ttyS1"};
constexpr const char* tableVariables[2] = {"QUORVINE_COM1", "QUORVINE_COM2"};

// Closes a freshly opened device when a check raises; released once the device object owns it.
class PendingFd {
 public:
  explicit PendingFd(int fd) : fd_(fd) {}
  ~PendingFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  PendingFd(const PendingFd&) = delete;
  PendingFd& operator=(const PendingFd&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void release() { fd_ = -1; }

 private:
  int fd_;
};

int tableIndex(int portIndex) {
  return portIndex == 1 ? 1 : 0;
}

std::string errnoText(int errnoValue) {
  return std::system_category().message(errnoValue);
}

[[noreturn]] void raiseUnavailable(const std::string& name, const std::string& why) {
  raiseError(err::DeviceUnavailable, name + ": " + why);
}

// The kernel watches no modem line for us: the door looks at DCD itself.
void ignoreModemControl(int fd) {
  termios attributes{};
  if (::tcgetattr(fd, &attributes) != 0) return;
  attributes.c_cflag |= CLOCAL;
  ::tcsetattr(fd, TCSANOW, &attributes);
}

// A handle of our own on standard input or output. It shares the file description (and so its
// non-blocking flag) with the door's standard handle, which external programs inherit: the
// flag is put back as found when the device is closed.
int duplicateStandard(int fd, int& savedFlags) {
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (copy < 0) {
    raiseUnavailable(stdioName,
                     std::string(fd == 0 ? "standard input" : "standard output") + " is not open");
  }
  savedFlags = ::fcntl(copy, F_GETFL);
  if (savedFlags >= 0) ::fcntl(copy, F_SETFL, savedFlags | O_NONBLOCK);
  return copy;
}

std::unique_ptr<SerialDevice> openStandardIo() {
  DeviceHandles handles;
  handles.input = duplicateStandard(0, handles.savedInputFlags);
  try {
    handles.output = duplicateStandard(1, handles.savedOutputFlags);
  } catch (...) {
    ::fcntl(handles.input, F_SETFL, handles.savedInputFlags);
    ::close(handles.input);
    throw;
  }
  if (::isatty(handles.input) == 1) ignoreModemControl(handles.input);
  return std::make_unique<PosixSerialDevice>(handles);
}

std::unique_ptr<SerialDevice> openDevice(const std::string& name) {
  PendingFd fd(::open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno == EBUSY) raiseUnavailable(name, "in use by another program");
    raiseUnavailable(name, errnoText(errno));
  }
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) raiseUnavailable(name, errnoText(errno));
  if (!S_ISCHR(status.st_mode) && !S_ISFIFO(status.st_mode) && !S_ISSOCK(status.st_mode)) {
    raiseUnavailable(name, "not a device");
  }
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    raiseUnavailable(name, "in use by another program");
  }
  DeviceHandles handles;
  // Keeps others from opening the terminal while the door holds it (root is not kept out;
  // the lock above covers programs that look for it).
  handles.exclusive = ::ioctl(fd.get(), TIOCEXCL) == 0;
  ignoreModemControl(fd.get());
  handles.input = handles.output = fd.get();
  auto device = std::make_unique<PosixSerialDevice>(handles);
  fd.release();
  return device;
}

// DTR and RTS on, and kept on after the close, where the device has modem lines at all.
void raiseLinesOn(int fd) {
  termios attributes{};
  if (::tcgetattr(fd, &attributes) != 0) return;
  attributes.c_cflag &= ~HUPCL;
  ::tcsetattr(fd, TCSANOW, &attributes);
  int bits = TIOCM_DTR | TIOCM_RTS;
  ::ioctl(fd, TIOCMBIS, &bits);  // fails with ENOTTY without modem lines: nothing to do
}

}  // namespace

PosixSerialDevices::PosixSerialDevices() {
  for (int i = 0; i < 2; ++i) {
    const char* value = std::getenv(tableVariables[i]);
    table_[i] = value && *value ? value : defaultDevices[i];
  }
}

bool PosixSerialDevices::anyPortIsStdio() const {
  return table_[0] == stdioName || table_[1] == stdioName;
}

std::string PosixSerialDevices::deviceName(int portIndex) const {
  return table_[tableIndex(portIndex)];
}

void PosixSerialDevices::setDeviceName(int portIndex, std::string name) {
  table_[tableIndex(portIndex)] = std::move(name);
}

std::unique_ptr<SerialDevice> PosixSerialDevices::openPort(int portIndex) {
  const std::string& name = table_[tableIndex(portIndex)];
  return name == stdioName ? openStandardIo() : openDevice(name);
}

std::unique_ptr<SerialDevice> PosixSerialDevices::openPlain(std::string_view name) {
  const std::string path = resolveDosPath(name);
  PendingFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0666));
  if (!fd.valid()) raiseFileError(errno, "open", path);
  DeviceHandles handles;
  handles.input = handles.output = fd.get();
  handles.plain = true;
  auto device = std::make_unique<PosixSerialDevice>(handles);
  fd.release();
  return device;
}

void PosixSerialDevices::raiseModemLines(int portIndex) {
  const std::string& name = table_[tableIndex(portIndex)];
  if (name == stdioName) {
    if (::isatty(0) == 1) raiseLinesOn(0);
    return;
  }
  OwnedFd fd(::open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (fd.valid()) raiseLinesOn(fd.get());
}

}  // namespace quorvine
