// The caller on a telnet connection: a real TCP connection on the loopback, the accepted socket
// inherited by the door and named telnet:FD, the test playing a telnet client that takes the
// door's framing out and puts its own on. Commands, option requests, subnegotiations and a
// doubled 0xFF arrive in the middle of the caller's keys.

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <memory>

#include "tests/e2e/CallerPlay.h"
#include "tests/e2e/DemoNode.h"
#include "tests/e2e/ExpectedScreens.h"
#include "tests/e2e/Harness.h"
#include "tests/e2e/LogPatterns.h"
#include "tests/e2e/TelnetCaller.h"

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
  door.send(Side::Modem, option(kDont, kEcho));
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
  }
  door.send(Side::Modem, "\r");
  door.waitFor(Side::Modem, ")o}");

  DualScreen expected;
  showBanner(expected, rightsNoticeIn(door.transcript(Side::Modem)));
  showIntroduction(expected);
  askContinue(expected);
  echoWithLineEnd(expected, "Y");
  showDelayNotice(expected);
  leaveDelayNotice(expected);
  askProtocol(expected);
  echoWithLineEnd(expected, "\xff");
  afterProtocol(expected);
  askProtocol(expected);
  echoWithLineEnd(expected, "z");
  afterProtocol(expected);
  askFileName(expected);
  typeOnBoth(expected, name + "\r");
  askConfirmation(expected, name);
  EXPECT_EQ(escapeBytes(door.transcript(Side::Modem)), escapeBytes(expected.modem.bytes()));
  EXPECT_TRUE(call.framing->sequences().empty()) << "the door keeps the session as negotiated";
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

// What the door's descriptor must be for telnet:FD: an inherited socket.
TEST(TelnetLine, DescriptorThatIsNoInheritedSocketIsError68) {
  DemoNode node;
  node.writeControl();
  for (const char* entry : {"telnet:7", "telnet:", "telnet:x", "fd:7", "telnet:99999999999"}) {
    SCOPED_TRACE(entry);
    DoorOptions options = node.options();
    options.env.push_back({"QUORVINE_COM2", entry});
    DoorProcess door(options);
    EXPECT_EQ(door.waitExit(), 0);
    EXPECT_NE(withoutDisplayControls(door.transcript(Side::Console)).find("ERROR  68 "),
              std::string::npos)
        << escapeBytes(door.transcript(Side::Console));
  }
}

}  // namespace
}  // namespace e2e
