#include "PosixSerialDevices.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

#include "ErrnoText.h"
#include "PosixOwnedFd.h"
#include "PosixSerialDevice.h"
#include "PosixTelnetLine.h"
#include "ProcessEnvironment.h"
#include "UucpLock.h"
#include "include/ErrorNumbers.h"
#include "platform/LineName.h"

namespace quorvine {

namespace {

constexpr const char* stdioName = kStandardIoEntry;
constexpr int kDescriptorsLookedAt = 1024;  // where /proc cannot be read

int tableIndex(int portIndex) {
  return portIndex == 1 ? 1 : 0;
}

[[noreturn]] void raiseUnavailable(const std::string& name, const std::string& why) {
  raiseError(err::DeviceUnavailable, name + ": " + why);
}

// The system's reason, with what the sysop can do about the usual one.
std::string openFailure(int errnoValue) {
  std::string why = errnoText(errnoValue);
  if (errnoValue == EACCES || errnoValue == EPERM) why += ": add the account to the dialout group";
  if (errnoValue == EBUSY) why = "in use by another program";
  return why;
}

// The descriptors above the standard three that are open now. Listed late (after the door has
// opened descriptors of its own), it leaves out those marked close-on-exec: every descriptor the
// door opens is, and none this process was given can be, since its exec would have closed it.
std::set<int> openDescriptorsAboveStandard(bool late) {
  std::set<int> open;
  auto take = [&open, late](int fd) {
    if (fd <= STDERR_FILENO) return;
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0 && !(late && (flags & FD_CLOEXEC))) open.insert(fd);
  };
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    const int own = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      const int fd = std::atoi(entry->d_name);
      if (fd != own) take(fd);
    }
    ::closedir(dir);
    return open;
  }
  for (int fd = 0; fd < kDescriptorsLookedAt; ++fd) take(fd);
  return open;
}

// The kernel watches no modem line for us: the door looks at DCD itself.
void ignoreModemControl(int fd) {
  termios attributes{};
  if (::tcgetattr(fd, &attributes) != 0) return;
  attributes.c_cflag |= CLOCAL;
  ::tcsetattr(fd, TCSANOW, &attributes);
}

void setNonBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

bool hasModemLines(int fd) {
  int bits = 0;
  return ::ioctl(fd, TIOCMGET, &bits) == 0;
}

// A handle of the door's own on an inherited descriptor, sharing its file description (and so
// its descriptor flags, which the line puts back for the programs the door starts). Its
// termios and flags are noted before anything changes them; the caller makes it non-blocking.
int copyOf(int fd, const std::string& name, SavedTerminal& saved) {
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (copy < 0)
    raiseUnavailable(name, "descriptor " + std::to_string(fd) + ": " + errnoText(errno));
  saved.capture(copy);
  return copy;
}

// The programs the door starts use the descriptor by its number: it must survive their exec.
void keepAcrossExec(int fd) {
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags >= 0 && (flags & FD_CLOEXEC)) ::fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC);
}

bool isSocket(int fd) {
  struct stat status {};
  return ::fstat(fd, &status) == 0 && S_ISSOCK(status.st_mode);
}

// What a descriptor is, for a message that says why it is not the caller's line.
std::string kindOf(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return errnoText(errno);
  if (S_ISREG(status.st_mode)) return "a regular file";
  if (S_ISDIR(status.st_mode)) return "a directory";
  if (S_ISFIFO(status.st_mode)) return "a pipe";
  if (S_ISSOCK(status.st_mode)) return "a socket";
  if (S_ISBLK(status.st_mode)) return "a block device";
  return "a device that is no terminal";
}

// An inherited serial line must be a terminal: anything else would take the door's screens
// and give back no keys (a regular file, a pipe) or is a socket, which telnet:FD names.
void requireTerminal(int fd, const std::string& name) {
  if (::isatty(fd) == 1) return;
  raiseUnavailable(
      name, "descriptor " + std::to_string(fd) + " is " + kindOf(fd) +
                ", not a terminal (a telnet socket is named telnet:" + std::to_string(fd) + ")");
}

// A caller's connection is a connected stream socket: a datagram socket has no connection
// and a listening one only waits for callers (its "end" is no hang-up).
void requireConnectedStream(int fd, const std::string& name) {
  int type = 0;
  socklen_t length = sizeof type;
  if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0)
    raiseUnavailable(name, "descriptor " + std::to_string(fd) + ": " + errnoText(errno));
  if (type != SOCK_STREAM)
    raiseUnavailable(
        name, "descriptor " + std::to_string(fd) + " is a " +
                  (type == SOCK_DGRAM ? std::string("datagram (UDP)") : std::string("non-stream")) +
                  " socket, not a caller's connection");
  int listening = 0;
  length = sizeof listening;
  if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) == 0 && listening)
    raiseUnavailable(name, "descriptor " + std::to_string(fd) +
                               " is a listening socket, not a caller's connection");
}

bool physicalTerminal(int fd) {
  return ::isatty(fd) == 1 && !isPseudoTerminal(fd);
}

std::unique_ptr<SerialDevice> openStandardIo(const bool (&given)[3]) {
  DeviceHandles handles;
  handles.name = stdioName;
  for (int fd : {0, 1}) {
    if (!given[fd] || ::fcntl(fd, F_GETFD) < 0)
      raiseUnavailable(stdioName,
                       fd == 0 ? "standard input is not open" : "standard output is not open");
  }
  if (isSocket(0)) requireConnectedStream(0, stdioName);
  // Both noted before either is changed: they often share one file description.
  handles.input = copyOf(0, stdioName, handles.savedInput);
  try {
    handles.output = copyOf(1, stdioName, handles.savedOutput);
  } catch (...) {
    ::close(handles.input);
    throw;
  }
  setNonBlocking(handles.input);
  setNonBlocking(handles.output);
  handles.socket = isSocket(handles.input);
  if (::isatty(handles.input) == 1) ignoreModemControl(handles.input);
  return std::make_unique<PosixSerialDevice>(std::move(handles));
}

std::unique_ptr<SerialDevice> openInherited(int fd, const std::string& name) {
  requireTerminal(fd, name);
  DeviceHandles handles;
  handles.name = name;
  handles.input = handles.output = copyOf(fd, name, handles.savedInput);
  setNonBlocking(handles.input);
  keepAcrossExec(fd);
  handles.socket = isSocket(handles.input);
  handles.physical = physicalTerminal(handles.input);
  if (::isatty(handles.input) == 1) ignoreModemControl(handles.input);
  return std::make_unique<PosixSerialDevice>(std::move(handles));
}

std::unique_ptr<SerialDevice> openTelnet(int fd, const std::string& name,
                                         Diagnostics* diagnostics) {
  if (!isSocket(fd))
    raiseUnavailable(name, "descriptor " + std::to_string(fd) + " is not a socket");
  requireConnectedStream(fd, name);
  DeviceHandles handles;
  handles.name = name;
  handles.input = handles.output = copyOf(fd, name, handles.savedInput);
  setNonBlocking(handles.input);
  handles.socket = true;
  keepAcrossExec(fd);
  return std::make_unique<PosixTelnetLine>(std::make_unique<PosixSerialDevice>(std::move(handles)),
                                           diagnostics);
}

}  // namespace

PosixSerialDevices::PosixSerialDevices() {
  // A standard handle the door was started without gets the null device, so that no file the
  // door opens later lands there and is taken for standard input, output or error.
  for (int fd = 0; fd <= 2; ++fd) {
    standardGiven_[fd] = ::fcntl(fd, F_GETFD) >= 0;
    if (standardGiven_[fd]) continue;
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0 && null != fd) {
      ::dup2(null, fd);
      ::close(null);
    }
  }
  for (int i = 0; i < kTablePorts; ++i) table_[i] = tableEntry(i, environmentValue);
  // The other descriptors are listed now only when an entry names one: listing them costs a
  // start more than all the door's other look-ups at its files, and a table of device paths
  // (or stdio) never asks. A drop file that names one later finds them listed then.
  for (const auto& entry : table_)
    if (readLineName(entry).fd > STDERR_FILENO) others_ = openDescriptorsAboveStandard(false);
}

bool PosixSerialDevices::inherited(int fd) const {
  if (fd < 0) return false;
  if (fd <= STDERR_FILENO) return standardGiven_[fd];
  if (!others_) others_ = openDescriptorsAboveStandard(true);
  return others_->count(fd) > 0;
}

bool PosixSerialDevices::anyPortIsStdio() const {
  return table_[0] == stdioName || table_[1] == stdioName;
}

std::vector<FileIdentity> PosixSerialDevices::possibleCallerFiles() const {
  std::vector<FileIdentity> files;
  for (const auto& entry : table_) {
    const CallerLineFiles line = callerLineOf(entry);
    files.insert(files.end(), line.files.begin(), line.files.end());
  }
  return files;
}

std::string PosixSerialDevices::deviceName(int portIndex) const {
  return table_[tableIndex(portIndex)];
}

void PosixSerialDevices::setDeviceName(int portIndex, std::string name) {
  table_[tableIndex(portIndex)] = std::move(name);
}

CallerLineFiles PosixSerialDevices::callerLineOf(const std::string& entry) const {
  CallerLineFiles line;
  const LineName name = readLineName(entry);
  switch (name.kind) {
    case LineName::Kind::standardIo:
      line.standardIo = true;
      line.files = {identityOf(0), identityOf(1)};
      break;
    case LineName::Kind::telnet:
    case LineName::Kind::descriptor:
      if (inherited(name.fd)) line.files = {identityOf(name.fd)};
      break;
    case LineName::Kind::device:
      line.files = {identityOfPath(name.path)};
      break;
  }
  return line;
}

int PosixSerialDevices::inheritedDescriptor(const std::string& entry, int fd) const {
  if (fd < 0) raiseUnavailable(entry, "not a descriptor number");
  // A descriptor the door opened itself (its log, its console) is never the caller's.
  if (!inherited(fd) || ::fcntl(fd, F_GETFD) < 0)
    raiseUnavailable(entry, "descriptor " + std::to_string(fd) + " is not open");
  return fd;
}

// The BBS that named the door's standard streams as the caller's line (a native door) has said
// whose they are: a drop file that names another line (DOOR32.SYS) does not make them the
// sysop's, so the console and standard error keep off them still.
CallerLineFiles PosixSerialDevices::announcedLine(const std::string& entry) const {
  CallerLineFiles line = callerLineOf(entry);
  if (standardIoNamed_ && !line.standardIo) {
    const CallerLineFiles standard = callerLineOf(stdioName);
    line.standardIo = true;
    line.files.insert(line.files.end(), standard.files.begin(), standard.files.end());
  }
  return line;
}

std::unique_ptr<SerialDevice> PosixSerialDevices::openPort(int portIndex) {
  const int index = tableIndex(portIndex);
  const std::string entry = table_[index];
  if (listener_) listener_(announcedLine(entry));
  // The programs the door starts reach the caller's line by the same entry.
  ::setenv(tableVariable(index), entry.c_str(), 1);
  const LineName name = readLineName(entry);
  switch (name.kind) {
    case LineName::Kind::standardIo:
      return openStandardIo(standardGiven_);
    case LineName::Kind::telnet:
      return openTelnet(inheritedDescriptor(entry, name.fd), entry, diagnostics_);
    case LineName::Kind::descriptor:
      return openInherited(inheritedDescriptor(entry, name.fd), entry);
    case LineName::Kind::device:
      break;
  }
  return openDevice(name.path);
}

std::unique_ptr<SerialDevice> PosixSerialDevices::openDevice(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) raiseUnavailable(path, openFailure(errno));
  if (!S_ISCHR(status.st_mode) && !S_ISFIFO(status.st_mode) && !S_ISSOCK(status.st_mode))
    raiseUnavailable(path, "not a device");

  DeviceHandles handles;
  handles.name = path;
  if (S_ISCHR(status.st_mode)) {
    // Before the open: opening raises DTR, which would disturb another program's call.
    const UucpLock::Result lock = handles.uucpLock.take(path);
    if (lock.outcome == UucpLock::Outcome::busy) {
      raiseUnavailable(path, "in use by another program" +
                                 (lock.holder > 0 ? " (PID " + std::to_string(lock.holder) + ", " +
                                                        lock.path + ")"
                                                  : " (" + lock.path + ")"));
    }
    if (lock.outcome == UucpLock::Outcome::skipped)
      noteOnce("no UUCP lock file for " + path + ": " + lock.detail);
  }

  OwnedFd fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) raiseUnavailable(path, openFailure(errno));
  if (::fstat(fd.get(), &status) != 0) raiseUnavailable(path, errnoText(errno));
  if (!S_ISCHR(status.st_mode) && !S_ISFIFO(status.st_mode) && !S_ISSOCK(status.st_mode))
    raiseUnavailable(path, "not a device");
  handles.savedInput.capture(fd.get());
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) raiseUnavailable(path, "in use by another program");
  } else {
    handles.locked = true;
  }
  // Keeps others from opening the terminal while the door holds it (root is not kept out;
  // the locks above cover programs that look for them).
  handles.exclusive = ::ioctl(fd.get(), TIOCEXCL) == 0;
  ignoreModemControl(fd.get());
  handles.physical = physicalTerminal(fd.get());
  handles.socket = S_ISSOCK(status.st_mode);
  handles.input = handles.output = fd.get();
  auto device = std::make_unique<PosixSerialDevice>(std::move(handles));
  fd.release();
  return device;
}

void PosixSerialDevices::raiseModemLines(int portIndex) {
  const LineName name = readLineName(table_[tableIndex(portIndex)]);
  int bits = TIOCM_DTR | TIOCM_RTS;
  switch (name.kind) {
    case LineName::Kind::telnet:
      return;  // no modem lines
    case LineName::Kind::standardIo:
    case LineName::Kind::descriptor: {
      // The BBS keeps its own handle open, so no close of the door's drops DTR: only the lines.
      const int fd = name.kind == LineName::Kind::standardIo ? 0 : name.fd;
      if (inherited(fd) && ::isatty(fd) == 1 && hasModemLines(fd)) ::ioctl(fd, TIOCMBIS, &bits);
      return;
    }
    case LineName::Kind::device:
      break;
  }
  struct stat status {};
  if (::stat(name.path.c_str(), &status) != 0 || !S_ISCHR(status.st_mode)) return;
  UucpLock lock;
  if (lock.take(name.path).outcome == UucpLock::Outcome::busy) return;  // another's line now
  OwnedFd fd(::open(name.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid() || !hasModemLines(fd.get())) return;
  termios attributes{};
  if (::tcgetattr(fd.get(), &attributes) == 0) {
    attributes.c_cflag &= ~HUPCL;  // the last close must not drop DTR again
    ::tcsetattr(fd.get(), TCSANOW, &attributes);
  }
  ::ioctl(fd.get(), TIOCMBIS, &bits);
}

void PosixSerialDevices::callerPortNamed(int portIndex) {
  const CallerLineFiles line = callerLineOf(table_[tableIndex(portIndex)]);
  standardIoNamed_ = line.standardIo;
  if (listener_) listener_(line);
}

void PosixSerialDevices::noteOnce(const std::string& line) {
  if (noted_ || diagnostics_ == nullptr) return;
  noted_ = true;
  diagnostics_->report(line);
}

}  // namespace quorvine
