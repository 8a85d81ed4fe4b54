#pragma once
// The caller's line for one transfer, in any form of the device table: a device this program
// opens (holding its UUCP lock meanwhile), its own standard input and output, an inherited
// telnet socket or an inherited serial device. A terminal is set raw and 8-bit clean for the
// transfer; every terminal and descriptor it changes gets back its termios and file status
// flags, exactly as found, when the line is closed (a device this program opened keeps HUPCL
// off, so that its close does not drop DTR under the BBS).
//
// Bytes move without blocking: a terminal or pipe is switched to O_NONBLOCK for the transfer; a
// socket, which the BBS shares, is left as it is and used with MSG_DONTWAIT.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/posix/SavedTerminal.h"
#include "platform/posix/UucpLock.h"
#include "tools/dsz/DszEnvironment.h"

namespace quorvine::dsz {

class Messages;

class CallerLine {
 public:
  // Raises DszError when the line cannot be had (missing, not a terminal, locked by another).
  CallerLine(const LineName& wanted, bool hardwareFlow, Messages& messages);
  ~CallerLine();
  CallerLine(const CallerLine&) = delete;
  CallerLine& operator=(const CallerLine&) = delete;

  int inputFd() const { return inputFd_; }
  int outputFd() const { return outputFd_; }
  bool telnet() const { return telnet_; }
  const std::string& name() const { return name_; }

  // The line's own rate in bits per second; 0 when it has none (a socket, a pipe).
  std::uint64_t bitsPerSecond() const { return bitsPerSecond_; }
  // A serial line with modem lines and a rate: what waits for it drains at that rate, so the
  // queue in front of it must stay short. A pseudo-terminal or socket empties at once.
  bool slowSerial() const { return modemLines_ && bitsPerSecond_ > 0; }
  // DCD, or nothing when the line has no modem lines.
  std::optional<bool> carrier() const;

  enum class Io { done, wouldBlock, hungUp };
  // Reads what has arrived into `buffer` (its size is the most taken); `count` what came.
  Io read(char* buffer, std::size_t size, std::size_t& count);
  Io write(std::string_view bytes, std::size_t& count);
  // Bytes handed to the line that have not left it yet (0 where it cannot say).
  std::size_t unsent() const;
  // Throws away what waits in the line's queues, both ways (a caller's cancel).
  void discardQueued();

  // A descriptor of its own (blocking, write-only) on a line that is a pseudo-terminal, for a
  // sender to write to directly; -1 on any other line, or when it cannot be had.
  int openForSender() const;

  // Puts back what was found; also done by the destructor.
  void restore();

 private:
  void openDevice(const LineName& wanted, Messages& messages);
  void attachInherited(const LineName& wanted);
  void attachTelnet(const LineName& wanted);
  void prepareTerminal(bool hardwareFlow, bool keepHangUp, Messages& messages);
  void useWithoutBlocking(int fd, SavedTerminal& saved);

  UucpLock lock_;  // released last, after the device is closed
  std::string name_;
  int inputFd_ = -1;
  int outputFd_ = -1;
  bool ownsFd_ = false;
  bool telnet_ = false;
  bool inputIsSocket_ = false;
  bool outputIsSocket_ = false;
  bool terminal_ = false;
  std::optional<int> modemLines_;
  std::uint64_t bitsPerSecond_ = 0;
  SavedTerminal savedInput_;
  SavedTerminal savedOutput_;
  bool restored_ = false;
};

}  // namespace quorvine::dsz
