// The caller on a telnet connection: a real TCP connection on the loopback, the accepted socket
// inherited by the door and named telnet:FD, the test playing a telnet client that takes the
// door's framing out and puts its own on. Commands, option requests, subnegotiations and a
// doubled 0xFF arrive in the middle of the caller's keys.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <ostream>
#include <thread>

#include "tests/e2e/CallerPlay.h"
#include "tests/e2e/DemoNode.h"
#include "tests/e2e/Downloads.h"
#include "tests/e2e/ExpectedScreens.h"
#include "tests/e2e/Harness.h"
#include "tests/e2e/LogPatterns.h"
#include "tests/e2e/StartScript.h"
#include "tests/e2e/TelnetCaller.h"
#include "tests/support/Processes.h"

namespace e2e {
namespace {

using namespace telnet;

struct TelnetCall {
  explicit TelnetCall(DemoNode& node) {
    options = node.options();
    options.mode = LineMode::telnetSocket;
    options.modemFraming = framing;
  }
  std::shared_ptr<Framing> framing = std::make_shared<Framing>();
  DoorOptions options;
};

TEST(TelnetLine, WholeDialogIsByteExactWithTheCallersTelnetTakenOut) {
  DemoNode node;
  node.writeControl();
  TelnetCall call(node);
  DoorProcess door(call.options);

  door.waitFor(Side::Modem, "Select: ");
  door.send(Side::Modem, command(kNop) + "Y" + option(kWill, kTerminalType));
  door.waitFor(Side::Modem, "> to continue...");
  // A subnegotiation cut in two, its payload holding a doubled 0xFF, with Enter after it.
  const std::string windowSize = subnegotiation(kWindowSize, std::string("\0\x50\0\xff", 4));
  door.send(Side::Modem, windowSize.substr(0, 5));
  door.send(Side::Modem, windowSize.substr(5) + "\r" + command(kAreYouThere));
  door.waitFor(Side::Modem, "Select: ");
  // IAC IAC is the caller's byte 255: no protocol, echoed (and framed again) like any key.
  door.send(Side::Modem, std::string{kIac, kIac});
  door.waitFor(Side::Modem, "Select: ");
  door.send(Side::Modem, option(kDo, kCharset));
  door.send(Side::Modem, "z" + option(kDo, kBinary));
  door.waitFor(Side::Modem, "download? ");
  const std::string name = "GAME.ZIP";
  // One key a write (the door takes bytes that arrive together one by one only since the key
  // layer learnt to), with telnet around it; one command cut in two between writes.
  const std::string writes[] = {command(kNop) + "G",
                                option(kWont, kEcho) + "A",
                                "M" + std::string{kIac},
                                std::string{kAreYouThere} + "E",
                                subnegotiation(kTerminalType, std::string(1, '\0')) + ".",
                                "Z",
                                option(kWill, kWindowSize) + "I",
                                "P" + command(kNop)};
  for (size_t i = 0; i < name.size(); ++i) {
    door.send(Side::Modem, writes[i]);
    door.waitFor(Side::Modem, std::string(1, name[i]));
    if (i == 1) {
      // A 255 typed into the name, then rubbed out again.
      door.send(Side::Modem, std::string{kIac, kIac});
      door.waitFor(Side::Modem, "\xff");
      door.send(Side::Modem, "\b" + command(kNop));
      door.waitFor(Side::Modem, "\b \b");
    }
  }
  door.send(Side::Modem, "\r");
  door.waitFor(Side::Modem, ")o}");

  DualScreen expected;
  dialogToProtocol(expected, rightsNoticeIn(door.transcript(Side::Modem)));
  echoWithLineEnd(expected, "\xff");
  afterProtocol(expected);
  askProtocol(expected);
  echoWithLineEnd(expected, "z");
  afterProtocol(expected);
  askFileName(expected);
  typeOnBoth(expected, "GA\xff\b \bME.ZIP\r");
  askConfirmation(expected, name);
  EXPECT_EQ(escapeBytes(door.transcript(Side::Modem)), escapeBytes(expected.modem.bytes()));
  // Binary asked for once at the start; every option the door does not take part in refused
  // once; the caller's DO BINARY after its agreement, and its WONT ECHO, need no answer.
  const std::vector<std::string> answered = {option(kWill, kBinary), option(kDo, kBinary),
                                             option(kDont, kTerminalType), option(kWont, kCharset),
                                             option(kDont, kWindowSize)};
  EXPECT_EQ(call.framing->sequences(), answered);
  EXPECT_NE(call.framing->raw().find("\xff\xff\r", 0), std::string::npos)
      << "the echoed 255 went out as IAC IAC";

  door.send(Side::Console, "\x1b[21~");
  EXPECT_EQ(door.waitExit(), 0);
}

// The caller's connection ends at a prompt: the wait ends at once, as a hang-up does.
TEST(TelnetLine, CallerClosingTheConnectionAtAPromptEndsTheCall) {
  DemoNode node;
  node.writeControl();
  TelnetCall call(node);
  DoorProcess door(call.options);
  door.waitFor(Side::Modem, "Select: ");
  door.closeCallerLine();
  EXPECT_EQ(door.waitExit(Seconds(10)), 0);
  auto lines = node.logLines();
  ASSERT_EQ(lines.size(), 5u) << escapeBytes(node.log());
  EXPECT_EQ(lines[0], kSeparator);
  EXPECT_TRUE(isLogEntry(lines[2], "@#", "  Caller JOHN Q PUBLIC")) << lines[2];
  EXPECT_TRUE(isLogEntry(lines[3], "# ", "  calling at 2400 baud.")) << lines[3];
  EXPECT_TRUE(isLogEntry(lines[4], "* ", "  LOST CARRIER--- Returning to BBS...")) << lines[4];
}

// A file the telnet framing has work on: runs of 0xFF, CR NUL and CR LF, bare NULs and CRs.
std::string framingHeavyFile() {
  std::string bytes;
  const std::string sample = sampleFileBytes(6000, 43);
  for (size_t i = 0; i < sample.size(); ++i) {
    bytes += sample[i];
    switch (i % 7) {
      case 0:
        bytes += "\xff\xff\xff";
        break;
      case 2:
        bytes += std::string("\r\0", 2);
        break;
      case 4:
        bytes += "\r\n\xff";
        break;
      case 6:
        bytes += std::string("\0\r\xff\0", 4);
        break;
    }
  }
  return bytes;  // not a multiple of 128, so Xmodem's padding shows
}

// A node whose tape holds GAME.ZIP full of telnet's own bytes, with the caller's directory made.
struct FramingHeavyNode {
  DemoNode node;
  std::string game = framingHeavyFile();
  std::string callerDir;
  FramingHeavyNode() {
    node.makeTape({{"TAPELIST.LST", "GAME.ZIP  A game\r\n"}, {"GAME.ZIP", game}});
    node.writeControl();
    callerDir = node.path("caller");
    mkdir(callerDir.c_str(), 0755);
  }
};

class TelnetTransfer : public ::testing::TestWithParam<Protocol> {};

TEST_P(TelnetTransfer, DeliversAFileFullOfTelnetsOwnBytes) {
  const Protocol& protocol = GetParam();
  FramingHeavyNode heavy;
  DemoNode& node = heavy.node;
  const std::string& game = heavy.game;
  const std::string& callerDir = heavy.callerDir;
  TelnetCall call(node);
  DoorProcess door(call.options);
  const auto delivery = download(door, protocol.key, protocol.receiver, "GAME.ZIP", callerDir,
                                 node.path("receiver.log"));
  EXPECT_EQ(delivery.door, 0);
  EXPECT_EQ(delivery.receiver, 0) << readFile(node.path("receiver.log"));
  auto received = filesIn(callerDir);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_TRUE(readFile(callerDir + "/" + received[0]) == asReceived(protocol, game))
      << "the received file differs";
  const std::string completed = "Transfer complete, returning to THE NIGHT OWL BBS ...\r";
  EXPECT_TRUE(door.transcript(Side::Modem).ends_with(completed));
  auto lines = node.logLines();
  ASSERT_EQ(lines.size(), 5u) << escapeBytes(node.log());
  EXPECT_TRUE(isLogEntry(lines[4], "! ",
                         std::string("  Downloaded GAME.ZIP via ") + protocol.key + "-modem."))
      << lines[4];
}

INSTANTIATE_TEST_SUITE_P(Protocols, TelnetTransfer, ::testing::ValuesIn(kProtocols), protocolName);

// Every bare CR in what the door sent from `from` on, outside its telnet commands: RFC 854 has a
// CR followed by NUL or LF on a connection that is not binary.
size_t bareCarriageReturns(const std::string& raw, size_t from) {
  size_t bare = 0;
  for (size_t at = raw.find('\r', from); at != std::string::npos; at = raw.find('\r', at + 1)) {
    const char next = at + 1 < raw.size() ? raw[at + 1] : '\0';
    if (next != '\0' && next != '\n') ++bare;
  }
  return bare;
}

// A caller who refuses binary (libtelnet's client: DONT BINARY to the door's WILL, WONT to its
// DO) and asks for options the door does not take part in. Every bare CR of the door's screens
// and of the transfer's data goes out as CR NUL, the file arrives whole through an RFC 854
// client, and the error file says why.
class RefusingTelnetCaller : public ::testing::TestWithParam<Protocol> {};

TEST_P(RefusingTelnetCaller, GetsCrNulAndTheWholeFile) {
  const Protocol& protocol = GetParam();
  FramingHeavyNode heavy;
  DemoNode& node = heavy.node;
  const std::string& game = heavy.game;
  const std::string& callerDir = heavy.callerDir;
  TelnetCall call(node);
  call.framing = std::make_shared<Framing>(false);
  call.options.modemFraming = call.framing;
  const std::string errors = node.path("errors.txt");
  call.options.env.push_back({"QUORVINE_ERRORS", errors});
  DoorProcess door(call.options);

  door.waitFor(Side::Modem, "Select: ");
  // Unknown options, a DO and a WILL, with the first key.
  door.send(Side::Modem, option(kDo, kTerminalType) + option(kWill, kCharset) + "Y");
  door.waitFor(Side::Modem, "> to continue...");
  const size_t afterRefusal = call.framing->raw().size();
  door.send(Side::Modem, std::string("\r\0", 2));  // the NVT's Enter
  door.waitFor(Side::Modem, "Select: ");
  door.send(Side::Modem, protocol.key);
  door.waitFor(Side::Modem, "download? ");
  typeFileName(door, "GAME.ZIP");
  door.waitFor(Side::Modem, ")o}");
  door.send(Side::Modem, "Y");
  door.waitFor(Side::Modem, "> to abort...", Seconds(30));
  door.send(Side::Modem, "C");
  door.waitFor(Side::Modem, "C\r");

  Receiver receiver(protocol.receiver, callerDir, node.path("receiver.log"));
  door.relayModem(receiver);
  EXPECT_EQ(door.waitExit(Seconds(60)), 0);
  EXPECT_EQ(receiver.waitExit(), 0) << readFile(node.path("receiver.log"));
  auto received = filesIn(callerDir);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_TRUE(readFile(callerDir + "/" + received[0]) == asReceived(protocol, game))
      << "the received file differs";
  EXPECT_TRUE(door.transcript(Side::Modem)
                  .ends_with("Transfer complete, returning to THE NIGHT OWL BBS ...\r"));

  const std::string& raw = call.framing->raw();
  EXPECT_EQ(bareCarriageReturns(raw, afterRefusal), 0u)
      << escapeBytes(raw.substr(afterRefusal, 400));
  // Answered once each: the door's WILL BINARY and DO BINARY went out once (the driver was
  // told the outcome), TERMINAL-TYPE and CHARSET were refused.
  const std::vector<std::string>& sequences = call.framing->sequences();
  EXPECT_EQ(std::count(sequences.begin(), sequences.end(), option(kWill, kBinary)), 1);
  EXPECT_EQ(std::count(sequences.begin(), sequences.end(), option(kDo, kBinary)), 1);
  EXPECT_EQ(std::count(sequences.begin(), sequences.end(), option(kWont, kTerminalType)), 1);
  EXPECT_EQ(std::count(sequences.begin(), sequences.end(), option(kDont, kCharset)), 1);
  EXPECT_NE(readFile(errors).find("the caller refused binary mode"), std::string::npos)
      << readFile(errors);
  auto lines = node.logLines();
  ASSERT_EQ(lines.size(), 5u) << escapeBytes(node.log());
  EXPECT_TRUE(isLogEntry(lines[4], "! ",
                         std::string("  Downloaded GAME.ZIP via ") + protocol.key + "-modem."))
      << lines[4];
}

INSTANTIATE_TEST_SUITE_P(Protocols, RefusingTelnetCaller, ::testing::ValuesIn(kProtocols),
                         protocolName);

// A caller whose terminal echoes its own keys (DONT ECHO) is answered WONT ECHO and gets no
// echo; the console still shows every key.
TEST(TelnetLine, DontEchoIsAnsweredAndHonoured) {
  DemoNode node;
  node.writeControl();
  TelnetCall call(node);
  const std::string errors = node.path("errors.txt");
  call.options.stderrFile = errors;
  call.options.env.push_back({"QUORVINE_ERRORS", errors});
  DoorProcess door(call.options);
  door.waitFor(Side::Modem, "Select: ");
  door.send(Side::Modem, option(kDont, kEcho) + "Y");
  door.waitFor(Side::Modem, "> to continue...");
  door.send(Side::Modem, "\r");
  door.waitFor(Side::Modem, "Select: ");
  door.send(Side::Modem, "q");
  EXPECT_EQ(door.waitExit(), 0);
  const std::vector<std::string>& sequences = call.framing->sequences();
  EXPECT_EQ(std::count(sequences.begin(), sequences.end(), option(kWont, kEcho)), 1);
  const std::string modem = door.transcript(Side::Modem);
  EXPECT_NE(modem.find("Select: \r"), std::string::npos) << escapeBytes(modem);
  EXPECT_EQ(modem.find("Select: Y"), std::string::npos) << escapeBytes(modem);
  EXPECT_EQ(modem.find("Select: q"), std::string::npos) << escapeBytes(modem);
  const std::string console = withoutDisplayControls(door.transcript(Side::Console));
  EXPECT_NE(console.find("Select: Y"), std::string::npos) << escapeBytes(console);
  EXPECT_NE(readFile(errors).find("the caller echoes its own keys (DONT ECHO)"), std::string::npos)
      << readFile(errors);
}

// Every process started under `pid`, children first found first.
std::vector<pid_t> descendantsOf(pid_t pid) {
  std::vector<pid_t> found;
  for (pid_t child : childrenOf(pid)) {
    found.push_back(child);
    for (pid_t further : descendantsOf(child)) found.push_back(further);
  }
  return found;
}

// Running: not gone, and not a zombie waiting for its parent.
bool running(pid_t pid) {
  return !testsupport::processGone(pid);
}

// The caller's connection ends in the middle of the transfer: the driver and its sender end,
// the door ends with its log group whole, and nothing it started is left.
TEST(TelnetLine, CallerClosingTheConnectionDuringTheTransferLeavesNothingRunning) {
  DemoNode node;
  node.makeTape(
      {{"TAPELIST.LST", "GAME.ZIP  A game\r\n"}, {"GAME.ZIP", sampleFileBytes(400000, 47)}});
  node.writeControl();
  TelnetCall call(node);
  DoorProcess door(call.options);
  playToTransferPrompt(door, "z", "GAME.ZIP", Seconds(30));
  door.send(Side::Modem, "C");
  door.waitFor(Side::Modem, "C\r");
  door.waitFor(Side::Modem, "B00", Seconds(20));  // the sender's first header
  const auto started = descendantsOf(door.pid());
  EXPECT_FALSE(started.empty()) << "the driver runs";
  door.closeCallerLine();

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (running(door.pid()) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(running(door.pid())) << "the door did not end";
  for (pid_t pid : started) EXPECT_FALSE(running(pid)) << "left running: " << pid;
  EXPECT_EQ(door.waitExit(), 0);
  // The driver's return, then the lost carrier where the door writes to the caller again.
  auto lines = node.logLines();
  ASSERT_EQ(lines.size(), 6u) << escapeBytes(node.log());
  EXPECT_TRUE(isLogEntry(lines[2], "@#", "  Caller JOHN Q PUBLIC")) << lines[2];
  EXPECT_TRUE(isLogEntry(lines[4], "! ", "  Downloaded GAME.ZIP via z-modem.") ||
              isLogEntry(lines[4], "* ", "  Download of GAME.ZIP via z-modem failed."))
      << lines[4];
  EXPECT_TRUE(isLogEntry(lines[5], "* ", "  LOST CARRIER--- Returning to BBS...")) << lines[5];
}

}  // namespace
}  // namespace e2e
