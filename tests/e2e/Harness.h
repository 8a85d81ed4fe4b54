#pragma once
// Runs the real door binary on pseudo-terminals and talks to it from both sides: the local
// console (the door's controlling terminal and standard streams) and the caller's line (a second
// pseudo-terminal named as COM2). Every wait has a deadline; a wait that is not met fails the
// test with a readable dump of what did arrive. The door and everything it started are killed
// and reaped when the DoorProcess goes away.

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/e2e/Pty.h"
#include "tests/support/ErrorFileLines.h"
#include "tests/support/Files.h"

namespace e2e {

using Seconds = std::chrono::duration<double>;
inline constexpr Seconds kDefaultWait{5.0};

enum class Side { Console, Modem };

enum class LineMode {
  // A console pseudo-terminal as the controlling terminal and standard streams, and a second
  // pseudo-terminal's slave as COM2 (or COM1).
  consoleAndModem,
  // QUORVINE_COM2=stdio: one pseudo-terminal is the door's only terminal and the caller's line.
  stdioTerminal,
  // QUORVINE_COM2=stdio with standard input and output on pipes and no controlling terminal.
  stdioPipes,
  // A console pseudo-terminal as in consoleAndModem, and the caller on a real TCP connection on
  // the loopback: the door inherits the accepted socket as descriptor `inheritedFd`, named
  // telnet:FD as COM2 (or COM1); the test holds the connecting end.
  telnetSocket,
};

inline void PrintTo(LineMode mode, std::ostream* out) {
  constexpr const char* kNames[] = {"consoleAndModem", "stdioTerminal", "stdioPipes",
                                    "telnetSocket"};
  *out << kNames[static_cast<int>(mode)];
}

// The framing of the caller's line as the test's caller speaks it (telnet's, for one): what the
// door sends is taken out of it before the test sees it, and what a relayed receiver sends is
// put into it. Bytes a test types with send() go on the line exactly as given.
class ModemFraming {
 public:
  virtual ~ModemFraming() = default;
  // Bytes from the door: their data is appended to `data`; an answer the caller's side sends
  // back at once (to an option request) to `reply`.
  virtual void fromDoor(std::string_view raw, std::string& data, std::string& reply) = 0;
  // Data for the door, framed for the line.
  virtual std::string toDoor(std::string_view data) = 0;
};

struct DoorOptions {
  std::vector<std::string> args;                         // after the program name
  std::vector<std::pair<std::string, std::string>> env;  // set or override in the child
  std::string workDir;                                   // empty: the test's own
  LineMode mode = LineMode::consoleAndModem;
  int modemPort = 2;  // which COMn names the modem pseudo-terminal
  std::string term = "xterm";
  bool rawModemLine = true;  // cfmakeraw the caller's pseudo-terminal before the start
  // The mode's terminal (the console's, or stdioTerminal's line) becomes the door's controlling
  // terminal; false: its standard streams only, in a session of its own without one, as BBSes
  // that start native doors without forkpty() run them.
  bool controllingTerminal = true;
  std::vector<std::string> wrapper;  // e.g. {"faketime", "-f", "+0 x100"}
  std::string program;               // empty: the built door
  // With a state file: the modem-line simulator is preloaded and gives the caller's
  // pseudo-terminal the CTS, DSR and DCD written there, and records DTR and RTS in it.
  std::string modemSimState;
  // Non-empty: the door's standard error goes to this file (appended), as where a BBS starts the
  // door with its standard error in a file of its own; else the mode's terminal or /dev/null.
  std::string stderrFile;
  // With modemSimState: a file of the driver's error counters the simulator reports
  // ("frame=1 overrun=0"), so that errors no terminal marks in the data can be made.
  std::string modemSimCounters;
  int inheritedFd = 5;                         // telnetSocket: the door's descriptor number
  std::shared_ptr<ModemFraming> modemFraming;  // null: the line's bytes as they are
  // Descriptors the door inherits under the same numbers (a descriptor a test names in a drop
  // file or as fd:FD).
  std::vector<int> inherit;
};

// A program on pipes that the harness relays to and from the caller's line (an lrzsz receiver:
// such programs stall when they sit directly on a pseudo-terminal master).
class Receiver {
 public:
  Receiver(const std::vector<std::string>& argv, const std::string& workDir,
           const std::string& errorLog);
  ~Receiver();
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;

  int input() const { return toChild_; }
  int output() const { return fromChild_; }
  void closeInput();
  void outputEnded();
  // Writes what of `pending` the receiver takes now and keeps the rest; a receiver that no
  // longer reads has its input closed and gets nothing more.
  void feed(std::string& pending);
  // What the receiver has written since the last call; the end of its output is noted.
  std::string takeOutput();
  // The exit status; kills it and fails after the deadline.
  int waitExit(Seconds deadline = kDefaultWait);

 private:
  pid_t pid_ = -1;
  int toChild_ = -1;
  int fromChild_ = -1;
  bool reaped_ = false;
  int status_ = 0;
};

class DoorProcess {
 public:
  explicit DoorProcess(DoorOptions options);
  ~DoorProcess();
  DoorProcess(const DoorProcess&) = delete;
  DoorProcess& operator=(const DoorProcess&) = delete;

  // Types bytes on a side (the console keyboard or the caller's terminal).
  void send(Side side, std::string_view bytes);

  // Waits until `expected` has arrived on `side` after what earlier waits consumed; returns the
  // bytes from there up to and including `expected`, and consumes them.
  std::string waitFor(Side side, std::string_view expected, Seconds deadline = kDefaultWait);

  // Waits for the door to end; returns its exit status. Kills it and fails after the deadline,
  // and fails when a signal ended it.
  int waitExit(Seconds deadline = kDefaultWait);
  bool exited() const { return exited_; }

  // What arrived on `side` and was not consumed yet; consumes it.
  std::string rest(Side side);
  // Everything that arrived on `side` since the start.
  const std::string& transcript(Side side) const;

  void signal(int number);
  pid_t pid() const { return pid_; }

  // From now on the caller's line is relayed to and from `receiver`, besides being recorded.
  void relayModem(Receiver& receiver);
  // The caller goes away: the test's end of the caller's line is closed (a socket's connection
  // ends; a pseudo-terminal's master is no longer read or written).
  void closeCallerLine();

  Pty* consolePty() { return console_.get(); }
  Pty* modemPty() { return modem_.get(); }
  // telnetSocket: the test's end of the caller's connection; -1 in the other modes.
  int callerSocket() const { return callerSocket_; }

 private:
  struct Stream {
    int readFd = -1;
    int writeFd = -1;
    std::string received;
    size_t consumed = 0;
    std::string pendingOut;
  };

  Stream& stream(Side side);
  const Stream& stream(Side side) const;
  // Moves bytes for at most `wait`; returns early once anything moved.
  void pump(Seconds wait);
  void drain();
  void noteExit();
  void killGroup();
  [[noreturn]] void fail(const std::string& what, Side side);

  DoorOptions options_;
  std::unique_ptr<Pty> console_;
  std::unique_ptr<Pty> modem_;
  int callerSocket_ = -1;  // telnetSocket: the test's end of the connection
  int stdinPipe_ = -1;
  int stdoutPipe_ = -1;
  Stream streams_[2];
  Receiver* receiver_ = nullptr;
  std::string toReceiver_;
  pid_t pid_ = -1;
  bool exited_ = false;
  bool reaped_ = false;
  int waitStatus_ = 0;
};

// Bytes made readable for failure messages: CR, LF, ESC and other control bytes escaped.
std::string escapeBytes(std::string_view bytes);

// A TCP connection on the loopback: the accepting end (the door's, or a sender's) and the
// connecting one (the caller's), both blocking.
std::pair<int, int> loopbackConnection();

using testsupport::errorFileLines;
using testsupport::errorFileTexts;
using testsupport::fileExists;
using testsupport::readFile;
using testsupport::writeFile;

}  // namespace e2e
