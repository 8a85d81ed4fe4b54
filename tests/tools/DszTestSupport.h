#pragma once
// What the dsz tests share: children started with chosen descriptors and watched by pidfd, a
// pseudo-terminal as the door's port, the caller's side (an lrzsz receiver on pipes relayed to
// the far end of the line, with telnet framing when the line is a socket), the preload
// libraries, the fake sender that stands in for lrzsz where a test needs to look inside, and
// the fixture and the protocol table of the tests that run dsz itself.

#include <gtest/gtest.h>
#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/Pty.h"
#include "tests/support/Processes.h"
#include "tests/tools/ToolTestSupport.h"

namespace quorvine::tooltest {

struct Child {
  pid_t pid = -1;
  int pidFd = -1;
  int status = -1;  // exit status, or 128 + signal, once reaped
  bool running() const { return pidFd >= 0; }
};

struct ChildIo {
  int input = -1;  // -1: /dev/null
  int output = -1;
  int errors = -1;           // -1: errFile, else /dev/null
  std::string errFile;       // appended to
  std::map<int, int> extra;  // the child's descriptor -> ours, kept open across exec
  std::string workDir;
};

Child spawnChild(const std::vector<std::string>& argv, const Environment& environment,
                 const ChildIo& io);
void reap(Child& child);
// Reaps the child if it ends within `limit`; false (still running) otherwise.
bool reapWithin(Child& child, std::chrono::milliseconds limit);
// Kills a child that is still running and reaps it.
void stop(Child& child);

// Not running any more (gone, or a zombie that only its parent's wait still holds).
using testsupport::processGone;
// Waits, boundedly, until `pid` is gone.
bool goneWithin(pid_t pid, std::chrono::milliseconds limit);
// The children of `pid` (from /proc), waiting until there is at least one.
std::vector<pid_t> childrenOf(pid_t pid, std::chrono::milliseconds limit);

// A library of the build's lib/ directory ("modemsim", "dszfakeserial").
std::string buildLibrary(const std::string& name);
// LD_PRELOAD for these libraries, and what the sanitizers need to accept it.
Environment preloading(const std::vector<std::string>& libraries);

// A pseudo-terminal whose raw slave stands in for the door's port; the master is the far end.
class PortTerminal : public e2e::Pty {
 public:
  PortTerminal() { makeRaw(); }
};

// The caller's side: an lrzsz receiver whose standard input and output are pipes relayed to the
// far end of the line. On a telnet line the relay takes the framing out of what comes from the
// line (and answers dsz's request for binary mode) and puts it into what goes there, with
// telnet commands of its own in between.
class CallerSide {
 public:
  struct Options {
    std::vector<std::string> receiver;  // argv
    std::string dir;                    // where it runs
    std::string errFile;
    bool telnet = false;
    // On a telnet line: refuse binary both ways (DONT BINARY, WONT BINARY, as libtelnet's
    // client does) and speak the NVT: the NUL of the line's CR NUL is dropped, and every bare
    // CR of the receiver's goes out as CR NUL.
    bool refuseBinary = false;
  };
  CallerSide(int lineEnd, Options options);
  ~CallerSide();
  CallerSide(const CallerSide&) = delete;
  CallerSide& operator=(const CallerSide&) = delete;

  // Called once, when this many data bytes have come from the line.
  void whenReceived(std::size_t bytes, std::function<void(CallerSide&)> action);
  // Relays until dsz and the receiver have both ended, or `limit` has passed; false then.
  bool run(Child& dsz, std::chrono::seconds limit);

  // Takes what still comes from the line until none has come for `quiet`.
  void takeRest(std::chrono::milliseconds quiet);
  // The receiver is gone from now on (killed, and nothing more relayed to or from it).
  void dropReceiver();
  // Bytes as the caller's side sends them, ahead of what the receiver sends.
  void send(const std::string& bytes);
  // The caller's side goes away: the far end is closed (`closeEnd` does it).
  void hangUp(std::function<void()> closeEnd);

  Child& receiver() { return receiver_; }
  // Data from the line, telnet framing taken out.
  const std::string& fromLine() const { return fromLine_; }
  // The telnet commands that came from the line, as sent.
  const std::string& commandsFromLine() const { return commands_; }
  // When the action of whenReceived() ran.
  std::chrono::steady_clock::time_point actedAt() const { return actedAt_; }

 private:
  void takeFromLine(const char* bytes, std::size_t size);
  void flushToLine();
  void flushToReceiver();

  int lineEnd_;
  Options options_;
  Child receiver_;
  int receiverIn_ = -1;
  int receiverOut_ = -1;
  std::string toReceiver_;
  std::string toLine_;
  std::string fromLine_;
  std::string commands_;
  int telnetState_ = 0;
  bool afterCr_ = false;  // NVT: the last data byte from the line was a CR
  std::size_t actAfter_ = 0;
  std::function<void(CallerSide&)> action_;
  std::chrono::steady_clock::time_point actedAt_{};
};

// The fake sender: this test binary, run under the name "sz" (a symbolic link), does what
// $QUORVINE_FAKE_SENDER says instead of running the tests:
//   bytes:N      writes N bytes (fakeSenderOutput) and ends as lrzsz does, with tcdrain() and
//                tcflush(TCIOFLUSH) on its standard input
//   report:PATH  writes the termios of $QUORVINE_FAKE_SENDER_LINE as it finds it, what its own
//                standard input and output are (and the UUCP lock file
//                $QUORVINE_FAKE_SENDER_LOCK, when set) to PATH
//   sleep:S      sleeps S seconds (under libfaketime: accelerated)
//   chatter:N    writes N bytes of message lines to its standard error
// and exits 0.
constexpr const char* kFakeSender = "QUORVINE_FAKE_SENDER";
std::string fakeSenderOutput(std::size_t size);
// A directory with "sz", "sx" and "sb" linked to the fake sender; put it first on PATH.
std::string fakeSenderDirectory(const ScratchDir& dir);

// What the fake sender's report:PATH wrote.
struct SeenSettings {
  tcflag_t cflag = 0;
  tcflag_t iflag = 0;
  bool inputIsTerminal = false;  // the sender's standard input
  bool outputIsPipe = false;     // and output
  long outputPipeBytes = 0;      // the output pipe's size
  bool outputIsTheLine = false;  // the output is the caller's line itself
  bool outputBlocks = false;     // and is an open without O_NONBLOCK
  int processors = 0;            // how many processors it may run on
  std::string lockFile;
};
std::optional<SeenSettings> readSeenSettings(const std::string& path);

// The three protocols as the door asks dsz for them, and the receiver the caller runs for each.
struct ProtocolCase {
  const char* title;
  const char* senderWord;
  const char* senderOption;
  std::vector<std::string> receiver;
  bool padded;  // Xmodem fills the last block with byte 26
};
extern const ProtocolCase kProtocolCases[3];
// The file as the case's receiver writes it: Xmodem's padding added.
std::string asReceived(const ProtocolCase& protocol, const std::string& original);
// "Zmodem", "Xmodem", "Ymodem": a parameterised test's name for its protocol.
std::string protocolTitle(const ::testing::TestParamInfo<ProtocolCase>& info);
void PrintTo(const ProtocolCase& protocol, std::ostream* out);

// A test that runs the built dsz: a scratch directory with recv/ for the caller's receiver, and
// dsz's own standard error kept in dsz.stderr there.
class DszRun : public ::testing::Test {
 protected:
  void SetUp() override;
  // dsz with these words after its name; its standard error goes to dsz.stderr unless `io`
  // sends it elsewhere.
  Child spawnDsz(const std::vector<std::string>& words, const Environment& environment,
                 ChildIo io = {}) const;
  // What dsz told the sysop: the error file ($QUORVINE_ERRORS as dir/errors) and its standard
  // error, for failure messages.
  std::string errors() const;
  // The sender and the receiver both ended well, and the file arrived as the protocol's
  // receiver writes it (in recv/GAME.ZIP).
  void expectSentWhole(const Child& dsz, CallerSide& caller, const ProtocolCase& protocol,
                       const std::string& original) const;

  ScratchDir dir_;
};

// A file of `size` bytes, mostly 0xFF, 0x0D and 0x00 (the bytes that telnet framing, CR
// handling and C strings trip over), the rest random.
std::string awkwardBytes(std::size_t size, unsigned seed);

}  // namespace quorvine::tooltest
