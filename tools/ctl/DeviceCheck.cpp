// The node check's port: the device the door would open, looked at as the door opens it.

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "ControlSettings.h"
#include "NodeChecks.h"
#include "platform/LineName.h"
#include "platform/posix/ErrnoText.h"
#include "platform/posix/FileIdentity.h"
#include "platform/posix/PosixSerialDevice.h"
#include "platform/posix/ProcStat.h"
#include "platform/posix/UucpLock.h"

namespace quorvine::ctl {

namespace {

// A group ID without an entry in the group database is given as its number. The name is copied
// into the returned string, since getgrgid may reuse its buffer at the next call.
std::string groupName(gid_t gid) {
  if (const group* entry = ::getgrgid(gid)) return entry->gr_name;
  return std::to_string(gid);
}

// The kernel ends comm with a newline, which is cut off: "getty\n" for process 812 becomes "getty
// (PID 812)". If the text cannot be read, for instance because the process has just ended, "PID
// 812" remains.
std::string programOf(pid_t pid) {
  std::string name = procFileText("/proc/" + std::to_string(pid) + "/comm").value_or("");
  if (const auto end = name.find('\n'); end != std::string::npos) name.resize(end);
  return name.empty() ? "PID " + std::to_string(pid) : name + " (PID " + std::to_string(pid) + ")";
}

// Sets the rate and reads it back, then puts the line's settings back as they were.
bool deviceTakesRate(int fd, speed_t rate) {
  termios saved{};
  // Without the saved settings nothing could be put back, so the line is left untouched.
  if (::tcgetattr(fd, &saved) != 0) return false;
  // Starting from a copy of the current settings means that the trial changes the speeds and
  // nothing else.
  termios trial = saved;
  bool taken = ::cfsetispeed(&trial, rate) == 0 && ::cfsetospeed(&trial, rate) == 0 &&
               ::tcsetattr(fd, TCSANOW, &trial) == 0;
  termios readBack{};
  // tcsetattr reports success when it could make any of the requested changes, so only reading the
  // rate back shows whether the device took it.
  taken = taken && ::tcgetattr(fd, &readBack) == 0 && ::cfgetospeed(&readBack) == rate;
  ::tcsetattr(fd, TCSANOW, &saved);
  return taken;
}

// Looks for a holder in two ways, first the flock on the open device, then the UUCP lock file,
// because a program may use just one of them. Each path through the function adds exactly one
// finding.
void checkHolders(CheckReport& report, const std::string& subject, const std::string& device,
                  int fd) {
  // LOCK_NB makes a held lock return at once instead of waiting for its holder. Only EWOULDBLOCK
  // means held; after another failure the lock file still decides. A lock gained here stays with
  // fd until checkPortDevice closes it.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    report.fail(subject, device + " is held by another program (flock)",
                "end the program that holds it (fuser " + device + " names it)");
    return;
  }
  UucpLock lock;
  auto taken = lock.take(device);
  // The lock was taken only to learn the outcome; giving it back before the switch means that no
  // return below can leave it behind.
  lock.release();
  switch (taken.outcome) {
    case UucpLock::Outcome::busy:
      report.fail(subject,
                  device + " is held by " + programOf(taken.holder) + ", lock file " + taken.path,
                  "end that program, or wait until it lets the device go");
      return;
    // The holder is a parent of this check, as when the BBS that owns the line runs it, so this is
    // a warning and not a failure.
    case UucpLock::Outcome::heldByAncestor:
      report.warn(subject, device + " is held by " + programOf(taken.holder) +
                               ", which started this check (lock file " + taken.path + ")");
      return;
    // flock has shown no holder by this point and only the lock file is lacking, hence a warning.
    case UucpLock::Outcome::skipped:
      report.warn(subject,
                  device + " is held by no other program; no UUCP lock file can be written (" +
                      taken.detail + "), so programs that honour them cannot see the door's",
                  "let the door's account write in " + UucpLock::defaultDirectory());
      return;
    case UucpLock::Outcome::taken:
      report.pass(subject, device + " is held by no other program (flock, " +
                               UucpLock::lockName(device) + " in " + UucpLock::defaultDirectory() +
                               ")");
      return;
  }
}

// Goes from the cheapest answer to the one that touches the device: no speed known,
// pseudo-terminal, a rate without a constant, and last a trial on the line itself.
void checkRate(CheckReport& report, const std::string& subject, const std::string& device, int fd,
               bool pseudoTerminal, const std::optional<std::string>& speed) {
  if (!speed) {
    report.warn(subject, "the rate is not known without the caller's speed",
                "give lockedSpeed, or a caller-data file to read it from");
    return;
  }
  // This comes before the digits are looked at, so on a pseudo-terminal even text that is not a
  // number passes.
  if (pseudoTerminal) {
    report.pass(subject,
                device + " is a pseudo-terminal: any rate is taken, \"" + *speed + "\" too");
    return;
  }
  // The door reads the speed's digits as a number, as the port settings' reader does.
  const auto rate = speedAccepted(*speed) ? speedConstant(static_cast<uint32_t>(std::stoul(*speed)))
                                          : std::nullopt;
  // Two cases end here: text that speedAccepted refuses, which std::stoul then never sees, and an
  // accepted number for which speedConstant has no value.
  if (!rate) {
    report.fail(
        subject,
        "the door would open " + device + " at \"" + *speed +
            "\", which is not a rate it opens devices at (error 64): " + acceptedSpeedsText(),
        "set lockedSpeed to the rate the modem's port is locked at");
    return;
  }
  if (deviceTakesRate(fd, *rate))
    report.pass(subject, device + " takes " + *speed + " bps");
  else
    report.fail(subject, device + " does not take " + *speed + " bps",
                "set lockedSpeed to a rate the device supports");
}

}  // namespace

// Each step needs the one before it, so the first obstacle is reported and ends the check. A
// terminal that opens gets several findings under the same subject: access, holders and rate.
void checkPortDevice(CheckReport& report, const std::string& subject, const std::string& device,
                     const std::optional<std::string>& speed) {
  // Only a device path can be examined ahead of a call; the other kinds of line exist once the BBS
  // has started the door.
  switch (readLineName(device).kind) {
    case LineName::Kind::standardIo:
      report.pass(subject,
                  "stdio: the caller's line is the door's standard input and output, "
                  "which the BBS gives it at each call");
      return;
    case LineName::Kind::telnet:
    case LineName::Kind::descriptor:
      report.pass(subject, device + ": a connection the BBS hands the door at each call");
      return;
    case LineName::Kind::device:
      break;
  }
  struct stat status {};
  if (device.empty() || ::stat(device.c_str(), &status) != 0) {
    report.fail(subject,
                "\"" + device + "\" does not exist (" + errnoText(errno) +
                    "); the door would end the call with error 68",
                "set QUORVINE_COM1 or QUORVINE_COM2 in the door's environment to the device "
                "(/dev/ttyS1, /dev/ttyUSB0)");
    return;
  }
  // stat follows symbolic links, so a link to a serial device is judged by the device it points
  // to.
  if (!S_ISCHR(status.st_mode)) {
    report.fail(subject, device + " is not a device; the door would end the call with error 68",
                "name the caller's serial device");
    return;
  }
  // O_NONBLOCK keeps the open from waiting for carrier on a modem line, and O_NOCTTY keeps the
  // device from becoming this process's controlling terminal.
  int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // Saved at once, because the account and group lookups below may change errno before the text
    // is made.
    const int reason = errno;
    if (reason == EACCES || reason == EPERM) {
      // The group comes from the device node itself, so the advice names the one that owns this
      // device, such as dialout.
      const std::string group = groupName(status.st_gid);
      report.fail(
          subject,
          device + ": " + accountName() + " may not read and write it (" + errnoText(reason) + ")",
          "add the account to the " + group + " group (adduser " + accountName() + " " + group +
              "), then log in again");
    } else if (reason == EBUSY) {
      report.fail(subject, device + " is held by another program (opened for exclusive use)",
                  "end the program that holds it (fuser " + device + " names it)");
    } else {
      report.fail(subject, device + " cannot be opened: " + errnoText(reason),
                  "check the device and its driver");
    }
    return;
  }
  // A character device need not be a terminal: /dev/null passes the S_ISCHR test and is stopped
  // here.
  if (::isatty(fd) != 1) {
    ::close(fd);
    report.fail(subject, device + " is not a terminal", "name the caller's serial device");
    return;
  }
  report.pass(subject, device + " is a terminal that " + accountName() + " may read and write");
  // The descriptor has to stay open through both checks: they work on it, and closing it gives up
  // the flock.
  checkHolders(report, subject, device, fd);
  // Judged as the door judges its line: there the rate means nothing, any speed is taken.
  checkRate(report, subject, device, fd, isPseudoTerminal(fd), speed);
  ::close(fd);
}

}  // namespace quorvine::ctl
