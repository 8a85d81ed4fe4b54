// The dsz adapter's pure parts: the door's command line mapped onto lrzsz, the device table's
// forms, the sender's program file, the time limit, the line settings, the caller's cancel, the
// sender's report and the exit status.

#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>

#include <map>
#include <set>

#include "tests/tools/ToolTestSupport.h"
#include "tools/dsz/CancelWatch.h"
#include "tools/dsz/DszCommand.h"
#include "tools/dsz/DszEnvironment.h"
#include "tools/dsz/DszError.h"
#include "tools/dsz/LineRelay.h"
#include "tools/dsz/LineSettings.h"
#include "tools/dsz/SenderReport.h"
#include "tools/dsz/Transfer.h"

namespace quorvine::dsz {
namespace {

// One row of the mapping table: the words as the door passes them, and the complete argument
// vector expected for the sender, with the program name first. The port and the two switches come
// out as separate fields and do not show up among the sender's arguments.
struct MappingCase {
  std::vector<std::string> words;
  std::vector<std::string> sender;
  int port;
  bool dropOnCarrierLoss;
  bool hardwareFlow;
};

// The rows also fix the defaults: with only a sender and a file, as in "sb f", the port is 1 and
// both switches are off. A bare number and "PORT 1" select the port alike, D in either case sets
// dropOnCarrierLoss, and handshake both or off sets hardwareFlow. Keywords, sender and options
// match in any case and reach the sender in lower case, while the path keeps its capitals because
// file names are case-sensitive.
TEST(DszCommandLine, MapsTheDoorsFormsOntoQuietLrzsz) {
  const MappingCase cases[] = {
      {{"2", "D", "handshake", "both", "sz", "-r", "/dl/GAME.ZIP"},
       {"sz", "-q", "-r", "/dl/GAME.ZIP"},
       2,
       true,
       true},
      // lrzsz's -c would send the path as a remote command: never passed on.
      {{"2", "D", "handshake", "both", "sx", "-c", "/dl/GAME.ZIP"},
       {"sx", "-q", "/dl/GAME.ZIP"},
       2,
       true,
       true},
      {{"2", "D", "handshake", "both", "sb", "-k", "/dl/GAME.ZIP"},
       {"sb", "-q", "-k", "/dl/GAME.ZIP"},
       2,
       true,
       true},
      {{"PORT", "1", "HANDSHAKE", "BOTH", "SZ", "-R", "f"},
       {"sz", "-q", "-r", "f"},
       1,
       false,
       true},
      {{"1", "d", "handshake", "off", "Sx", "f"}, {"sx", "-q", "f"}, 1, true, false},
      {{"sb", "f"}, {"sb", "-q", "f"}, 1, false, false},
  };
  for (const MappingCase& c : cases) {
    const DszCommand command = parseDszCommand(c.words);
    EXPECT_EQ(command.senderArguments, c.sender) << ::testing::PrintToString(c.words);
    EXPECT_EQ(command.port, c.port);
    EXPECT_EQ(command.dropOnCarrierLoss, c.dropOnCarrierLoss);
    EXPECT_EQ(command.hardwareFlow, c.hardwareFlow);
  }
}

// Each form must throw DszError; the parser may not drop a word it does not know or fill in one
// that is missing. An empty command line and an empty file name count as bad forms too.
TEST(DszCommandLine, RefusesBadForms) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"2", "D", "handshake", "both"},              // no sender
      {"2", "D", "handshake", "both", "sz", "-r"},  // no file
      {"3", "sz", "f"},                             // no COM3
      {"port"},
      {"2", "handshake", "sideways", "sz", "f"},
      {"2", "sz", "-x", "f"},       // an option lrzsz would obey
      {"2", "sx", "-k", "f"},       // another protocol's option
      {"2", "sz", "-r", "a", "b"},  // one file only
      {"2", "sz", "-r", "-rf"},     // a name the sender takes for options
      {"2", "rz", "f"},             // receiving is not the door's
      {"2", "sz", "-r", ""},
  };
  for (const auto& words : cases) {
    EXPECT_THROW(parseDszCommand(words), DszError) << ::testing::PrintToString(words);
  }
}

using tooltest::environmentOf;

// The table and its defaults are the door's (platform/LineName); dsz's port 1 is COM1.
TEST(DszDeviceTable, PortOneIsComOneOfTheDoorsTable) {
  EXPECT_EQ(portDevicePath(2, environmentOf({})), "/dev/ttyS1");
  const auto set = environmentOf({{"QUORVINE_COM1", "/dev/ttyUSB0"}, {"QUORVINE_COM2", "stdio"}});
  EXPECT_EQ(portDevicePath(1, set), "/dev/ttyUSB0");
  EXPECT_EQ(portDevicePath(2, set), "stdio");
}

// The forms themselves are the door's (platform/LineName): dsz refuses a descriptor form
// without a number, which the door would refuse too.
TEST(DszDeviceTable, TakesTheDoorsFormsAndRefusesAMissingNumber) {
  const LineName wanted = parseLineEntry("fd:17");
  EXPECT_EQ(wanted.kind, LineName::Kind::descriptor);
  EXPECT_EQ(wanted.fd, 17);
  EXPECT_EQ(wanted.entry, "fd:17");
  EXPECT_EQ(parseLineEntry("/dev/ttyS0").path, "/dev/ttyS0");
  EXPECT_EQ(parseLineEntry("stdio").kind, LineName::Kind::standardIo);
  for (const char* bad : {"telnet:", "telnet:x", "fd:", "fd:-1", "fd:3x", "telnet: 4"}) {
    EXPECT_THROW(parseLineEntry(bad), DszError) << bad;
  }
}

TEST(DszSenderLookup, PlainNamesFirstThenLrzszPrefixed) {
  // The set is copied into the returned lambda, since the parameter is gone by the time findSender
  // calls it.
  const auto having = [](std::set<std::string> files) {
    return [files](const std::string& path) { return files.count(path) > 0; };
  };
  // The plain name is tried in every directory before the prefixed one is tried in any, so /bin/sz
  // wins although /opt/bin comes first in the path and holds lsz.
  EXPECT_EQ(findSender("sz", "/opt/bin:/bin", having({"/opt/bin/lsz", "/bin/sz"})), "/bin/sz");
  EXPECT_EQ(findSender("sb", "/opt/bin::/bin", having({"/opt/bin/lsb"})), "/opt/bin/lsb");
  // An empty search path does not mean no directories: the lookup still reaches /usr/bin.
  EXPECT_EQ(findSender("sx", "", having({"/usr/bin/sx"})), "/usr/bin/sx");
  // The current directory is not searched unasked, so a file named sx lying there is not run.
  EXPECT_EQ(findSender("sx", "/bin", having({"./sx", "sx"})), std::nullopt);
}

TEST(DszTimeLimit, ConfiguredOrScaledToTheFile) {
  // A configured limit is taken as it is, whatever the size and speed: 2 seconds stand even for 1
  // GiB.
  EXPECT_EQ(timeLimitSeconds(std::string("2"), 1 << 30, 300), 2u);
  // 1000 bytes at 38400 bit/s need less than a second, and the formula would give barely two
  // minutes, so the floor of 600 seconds applies.
  EXPECT_EQ(timeLimitSeconds(std::nullopt, 1000, 38400), 600u);
  // 10 MB at 2400 bit/s takes about 41667 s on the line; twice that plus two minutes.
  EXPECT_EQ(timeLimitSeconds(std::nullopt, 10'000'000, 2400), 120u + 2 * 41667);
  // A speed of 0 means the rate is unknown. It is counted as 9600, which also keeps the division
  // from failing.
  EXPECT_EQ(timeLimitSeconds(std::nullopt, 10'000'000, 0),
            timeLimitSeconds(std::nullopt, 10'000'000, 9600));
  // Zero is refused and not read as "no limit", and trailing text such as the s in "5s" is an
  // error and not ignored.
  for (const char* bad : {"0", "-1", "ten", "5s"}) {
    EXPECT_THROW(timeLimitSeconds(std::string(bad), 0, 9600), DszError) << bad;
  }
}

// A 5 MB download to a 2,400 bps caller behind a port locked at 19,200 is timed by the caller's
// speed: timed by the port's, it would be cut off at about a quarter of the file.
TEST(DszTimeLimit, FollowsTheCallersSpeedBehindAFasterPort) {
  constexpr std::uint64_t kFile = 5'000'000;
  // Ten bits per byte, for the start bit, eight data bits and the stop bit: 5,000,000 * 10 / 2400
  // is 20833 seconds. Timed at 19200 the limit would be about 5330 seconds, far short of that.
  const std::uint64_t onCallersLine = kFile * 10 / 2400;
  const std::uint64_t speed = transferBitsPerSecond(callerBitsPerSecond("2400"), 19200);
  EXPECT_EQ(speed, 2400u);
  EXPECT_GE(timeLimitSeconds(std::nullopt, kFile, speed), onCallersLine);

  // The slower of the two known rates wins, and 0 or an unusable caller's speed counts as unknown,
  // leaving the other rate to decide. Only the leading number is read, so "2400 BAUD" gives 2400.
  // With neither known the result is 0, which timeLimitSeconds accepts.
  const struct {
    std::optional<std::string> caller;
    std::uint64_t line;
    std::uint64_t expected;
  } cases[] = {
      {std::nullopt, 19200, 19200},          // not handed over: the line's rate
      {std::string("57600"), 0, 57600},      // a socket has no rate of its own
      {std::string("57600"), 19200, 19200},  // the port is the narrower
      {std::string("2400 BAUD"), 38400, 2400},
      {std::string(""), 9600, 9600},
      {std::string("fast"), 9600, 9600},
      {std::string("0"), 9600, 9600},
      {std::nullopt, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(transferBitsPerSecond(callerBitsPerSecond(c.caller), c.line), c.expected)
        << c.caller.value_or("(unset)") << " on " << c.line;
  }
}

// A speed_t is a code and not a number of bits per second, so the two must be converted through a
// table. Each pair is checked in both directions, because an entry missing on one side would
// otherwise go unnoticed.
TEST(DszLineSpeeds, EveryRateTheDoorAccepts) {
  const struct {
    speed_t code;
    std::uint64_t bits;
  } rates[] = {
      {B75, 75},       {B110, 110},     {B150, 150},     {B300, 300},       {B600, 600},
      {B1200, 1200},   {B1800, 1800},   {B2400, 2400},   {B4800, 4800},     {B9600, 9600},
      {B19200, 19200}, {B38400, 38400}, {B57600, 57600}, {B115200, 115200}, {B230400, 230400},
  };
  for (const auto& rate : rates) {
    EXPECT_EQ(speedInBits(rate.code), rate.bits);
    EXPECT_EQ(speedCodeAtMost(rate.bits), rate.code) << rate.bits;
  }
  // B0 is the termios code for hanging up and stands for no rate.
  EXPECT_EQ(speedInBits(B0), 0u);
  EXPECT_EQ(speedCodeAtMost(33600), B19200);  // a modem's connect speed between two rates
  // Below the lowest rate of the table there is nothing to round down to, so the answer is empty
  // and not the nearest higher rate.
  EXPECT_EQ(speedCodeAtMost(50), std::nullopt);
}

// The door's default settings are 7 data bits with even parity; Zmodem, Xmodem and Ymodem need
// all eight bits of every byte.
TEST(DszLineSettings, EightBitsNoParityWhateverTheDoorHad) {
  const struct {
    const char* title;
    tcflag_t framing;
  } framings[] = {
      {"7E1", CS7 | PARENB},
      {"7O1", CS7 | PARENB | PARODD},
      {"7M1", CS7 | PARENB | PARODD | CMSPAR},
      {"8E2", CS8 | PARENB | CSTOPB},
      {"5N1", CS5},
      {"8N1", CS8},
  };
  for (const auto& f : framings) {
    termios door{};
    cfmakeraw(&door);
    // The old bits must be cleared before the new framing goes in. CSIZE is a field and not a set
    // of flags: cfmakeraw leaves CS8 there, CS7 or-ed onto it would still read as CS8, and CS5 is
    // all zeros on Linux.
    door.c_cflag = (door.c_cflag & ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB)) | f.framing;
    // Everything that would damage a binary stream is switched on first, so the checks below prove
    // that transferSettings clears it. ISTRIP drops the eighth bit, ICRNL turns 0x0D into 0x0A,
    // IXON swallows 0x11 and 0x13, and PARMRK doubles 0xFF. cfmakeraw alone would leave IXOFF and
    // INPCK set.
    door.c_iflag |= IXON | IXOFF | ICRNL | PARMRK | INPCK | ISTRIP;
    door.c_oflag |= OPOST;
    door.c_lflag |= ECHO | ICANON | ISIG;
    // Set at the start, so that keepHangUp being false has to clear it.
    door.c_cflag |= HUPCL;
    cfsetispeed(&door, B2400);
    cfsetospeed(&door, B2400);
    for (const bool hardware : {true, false}) {
      for (const bool keepHangUp : {true, false}) {
        // The two switches are independent, so all four combinations are tried. Both are plain
        // bools in positional order, hardware flow first; swapping them would still compile.
        const termios t = transferSettings(door, {hardware, keepHangUp});
        SCOPED_TRACE(std::string(f.title) + (hardware ? " rtscts" : "") +
                     (keepHangUp ? " hupcl" : ""));
        EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
        EXPECT_EQ(t.c_cflag & (PARENB | PARODD | CMSPAR), 0u);
        EXPECT_EQ(t.c_cflag & CSTOPB, door.c_cflag & CSTOPB);  // stop bits are the line's
        EXPECT_EQ(cfgetospeed(&t), B2400);
        EXPECT_EQ(cfgetispeed(&t), B2400);
        EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL | PARMRK | INPCK | ISTRIP), 0u);
        EXPECT_EQ(t.c_oflag & OPOST, 0u);
        EXPECT_EQ(t.c_lflag & (ECHO | ICANON | ISIG), 0u);
        EXPECT_EQ((t.c_cflag & HUPCL) != 0, keepHangUp);
        // CLOCAL is wanted in every combination. It makes the terminal driver ignore the carrier,
        // so a drop does not hang up the terminal by itself.
        EXPECT_NE(t.c_cflag & CLOCAL, 0u);
        EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, hardware);
      }
    }
  }
}

// With RTS/CTS on and CTS down, output would wait for a signal that may not come. An empty
// optional means the modem lines could not be read, and the request then stands; 0 means they were
// read and all are off, which turns hardware flow off. A note is written only when a request is
// overruled.
TEST(DszLineSettings, RtsCtsOnlyWhenCtsIsOnAtTheStart) {
  const struct {
    bool requested;
    std::optional<int> lines;
    bool hardware;
    bool noted;
  } cases[] = {
      {true, TIOCM_CTS | TIOCM_CAR | TIOCM_DSR, true, false},
      {true, TIOCM_CAR | TIOCM_DSR, false, true},  // a cable without CTS: transfer anyway
      {true, std::nullopt, true, false},           // no modem lines (a pseudo-terminal)
      {false, TIOCM_CTS, false, false},
      {false, 0, false, false},
  };
  for (const auto& c : cases) {
    const FlowDecision decision = decideHardwareFlow(c.requested, c.lines, "/dev/ttyS1");
    EXPECT_EQ(decision.hardwareFlow, c.hardware);
    EXPECT_EQ(!decision.note.empty(), c.noted) << decision.note;
  }
  EXPECT_NE(decideHardwareFlow(true, 0, "/dev/ttyS1").note.find("/dev/ttyS1"), std::string::npos);
}

// The count of consecutive CANs carries over from one take() to the next, and any other byte
// resets it: 2 + 1 + 2 is a run of five, but four, a B and one more is not. Zmodem needs five in a
// row and Xmodem two. Once reached, the result stays, so the backspaces after rz's ten CANs do not
// undo it.
TEST(DszCancelWatch, RunsOfCanInTheCallersStream) {
  const std::string can(1, '\x18');
  // A Zmodem receiver's ZRPOS and ZACK headers: one ZDLE (CAN) each, never two in a row.
  const std::string zrpos =
      "**\x18"
      "B0900000000a87c\r\x8a\x11";
  const struct {
    const char* title;
    int run;
    std::vector<std::string> reads;
    bool cancelled;
  } cases[] = {
      {"five at once", CancelWatch::kZmodemRun, {std::string(5, '\x18')}, true},
      {"split over reads", CancelWatch::kZmodemRun, {can + can, can, can + can}, true},
      {"rz's abort",
       CancelWatch::kZmodemRun,
       {std::string(10, '\x18') + std::string(10, '\b')},
       true},
      {"four, then data", CancelWatch::kZmodemRun, {std::string(4, '\x18') + "B", can}, false},
      {"headers", CancelWatch::kZmodemRun, {zrpos, zrpos, zrpos + zrpos}, false},
      {"Xmodem's two", CancelWatch::kXmodemRun, {"\x06\x06" + can, can}, true},
      {"Xmodem's one", CancelWatch::kXmodemRun, {"\x15" + can + "\x06", can + "C"}, false},
  };
  for (const auto& c : cases) {
    CancelWatch watch(c.run);
    bool seen = false;
    // take() stands before the || so that it is still called after a cancel was seen; the other
    // way round, later reads would be skipped.
    for (const std::string& bytes : c.reads) seen = watch.take(bytes) || seen;
    EXPECT_EQ(seen, c.cancelled) << c.title;
    EXPECT_EQ(watch.cancelled(), c.cancelled) << c.title;
  }
}

// Writes may break anywhere, even between \r and \n, so text is held until its line is complete
// and passed on without the line ending. A skip counts only when "skipped:" directly follows the
// program's own name and colon, with or without a directory or the l prefix; the same word later
// in the line may belong to a file name.
TEST(DszSenderReport, PassesLinesOnAndNoticesASkip) {
  const struct {
    const char* title;
    std::vector<std::string> writes;
    std::vector<std::string> lines;
    bool skipped;
  } cases[] = {
      {"skip", {"sz: skipped: /dl/GAME.ZIP\n"}, {"sz: skipped: /dl/GAME.ZIP"}, true},
      {"skip in pieces",
       {"s", "z: ski", "pped: GAME.ZIP\r", "\n"},
       {"sz: skipped: GAME.ZIP"},
       true},
      {"lsz's name", {"/usr/bin/lsz: skipped: x\n"}, {"/usr/bin/lsz: skipped: x"}, true},
      {"Xmodem's prompt",
       {"Give your local XMODEM receive command now.\r\n"},
       {"Give your local XMODEM receive command now."},
       false},
      {"cannot open",
       {"sz: cannot open x: No such file or directory\n"},
       {"sz: cannot open x: No such file or directory"},
       false},
      {"a name that says skipped",
       {"sz: cannot open a: skipped: b\n"},
       {"sz: cannot open a: skipped: b"},
       false},
      {"last line unended", {"Transfer incomplete"}, {"Transfer incomplete"}, false},
  };
  for (const auto& c : cases) {
    std::vector<std::string> lines;
    // The view is copied into a string, so the collected lines do not depend on the report's
    // buffer after the call.
    SenderReport report([&lines](std::string_view line) { lines.emplace_back(line); });
    for (const std::string& bytes : c.writes) report.take(bytes);
    // Without finish() a last line that has no newline would not be handed over.
    report.finish();
    EXPECT_EQ(lines, c.lines) << c.title;
    EXPECT_EQ(report.skipped(), c.skipped) << c.title;
  }
}

// The end of the transfer is looked at first: a wait status of 0 means success only under
// senderEnded. There the sender's own failure outranks a skip, so exit code 1 with the skip flag
// set gives 1, and a skip counts only after a clean exit. Death by a signal gives 128 plus its
// number, 139 for SIGSEGV, whether it struck the sender or, as with SIGTERM, is recorded in the
// last field.
TEST(DszExitStatus, ZeroOnlyForAFileSentWhole) {
  const struct {
    // Filled in order: how the transfer ended, the sender's raw wait status as built by
    // W_EXITCODE, whether a skip was reported, and the signal number, 0 if there was none.
    TransferResult result;
    int status;
  } cases[] = {
      {{TransferEnd::senderEnded, W_EXITCODE(0, 0), false, 0}, 0},
      {{TransferEnd::senderEnded, W_EXITCODE(0, 0), true, 0}, kExitSkipped},
      {{TransferEnd::senderEnded, W_EXITCODE(128, 0), false, 0}, 128},  // lrzsz's error
      {{TransferEnd::senderEnded, W_EXITCODE(1, 0), true, 0}, 1},
      {{TransferEnd::senderEnded, W_EXITCODE(0, SIGSEGV), false, 0}, 128 + SIGSEGV},
      {{TransferEnd::timedOut, 0, false, 0}, kExitTimedOut},
      {{TransferEnd::carrierLost, 0, false, 0}, kExitCarrierLost},
      {{TransferEnd::cancelled, 0, false, 0}, kExitCancelled},
      {{TransferEnd::signalled, 0, false, SIGTERM}, 128 + SIGTERM},
  };
  for (const auto& c : cases) EXPECT_EQ(exitStatusFor(c.result), c.status);
}

}  // namespace
}  // namespace quorvine::dsz

// Where the sender cannot write the line itself, what waits in its pipe goes out at the line's
// pace: on a slow serial line a large pipe would hold the line long after an error; on a socket
// a small one costs a wake-up per kilobyte.
TEST(DszSenderPipe, IsSizedToTheLine) {
  struct Case {
    bool slowSerial;
    std::uint64_t bitsPerSecond;
    std::size_t bytes;
  };
  for (const Case& c : {Case{false, 0, 1024 * 1024}, Case{false, 115200, 1024 * 1024},
                        // One page: 17 s at 2,400 bps, but no pipe is smaller.
                        Case{true, 2400, 4096},
                        // About a second's worth (the kernel rounds it up to whole pages).
                        Case{true, 230400, 23040}}) {
    EXPECT_EQ(quorvine::dsz::senderPipeBytes(c.slowSerial, c.bitsPerSecond), c.bytes)
        << c.slowSerial << " " << c.bitsPerSecond;
  }
}
