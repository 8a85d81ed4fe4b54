// The dsz adapter's pure parts: the door's command line mapped onto lrzsz, the device table,
// the sender's program file, the time limit and the line settings.

#include <gtest/gtest.h>
#include <termios.h>

#include <map>
#include <set>

#include "tools/dsz/DszCommand.h"
#include "tools/dsz/DszEnvironment.h"
#include "tools/dsz/DszError.h"
#include "tools/dsz/SerialLine.h"

namespace quorvine::dsz {
namespace {

struct MappingCase {
  std::vector<std::string> words;
  std::vector<std::string> sender;
  int port;
  bool dropOnCarrierLoss;
  bool hardwareFlow;
};

TEST(DszCommandLine, MapsTheDoorsFormsOntoLrzsz) {
  const MappingCase cases[] = {
      {{"2", "D", "handshake", "both", "sz", "-r", "/dl/GAME.ZIP"},
       {"sz", "-r", "/dl/GAME.ZIP"},
       2,
       true,
       true},
      // lrzsz's -c would send the path as a remote command: never passed on.
      {{"2", "D", "handshake", "both", "sx", "-c", "/dl/GAME.ZIP"},
       {"sx", "/dl/GAME.ZIP"},
       2,
       true,
       true},
      {{"2", "D", "handshake", "both", "sb", "-k", "/dl/GAME.ZIP"},
       {"sb", "-k", "/dl/GAME.ZIP"},
       2,
       true,
       true},
      {{"PORT", "1", "HANDSHAKE", "BOTH", "SZ", "-R", "f"}, {"sz", "-r", "f"}, 1, false, true},
      {{"1", "d", "handshake", "off", "Sx", "f"}, {"sx", "f"}, 1, true, false},
      {{"sb", "f"}, {"sb", "f"}, 1, false, false},
  };
  for (const MappingCase& c : cases) {
    const DszCommand command = parseDszCommand(c.words);
    EXPECT_EQ(command.senderArguments, c.sender) << ::testing::PrintToString(c.words);
    EXPECT_EQ(command.port, c.port);
    EXPECT_EQ(command.dropOnCarrierLoss, c.dropOnCarrierLoss);
    EXPECT_EQ(command.hardwareFlow, c.hardwareFlow);
  }
}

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

EnvironmentLookup environmentOf(std::map<std::string, std::string> values) {
  return [values](const char* name) -> std::optional<std::string> {
    const auto found = values.find(name);
    if (found == values.end()) return std::nullopt;
    return found->second;
  };
}

TEST(DszDeviceTable, SameTableAsTheDoor) {
  const auto none = environmentOf({});
  EXPECT_EQ(portDevicePath(1, none), "/dev/ttyS0");
  EXPECT_EQ(portDevicePath(2, none), "/dev/ttyS1");
  const auto set = environmentOf({{"QUORVINE_COM1", "/dev/ttyUSB0"}, {"QUORVINE_COM2", "stdio"}});
  EXPECT_EQ(portDevicePath(1, set), "/dev/ttyUSB0");
  EXPECT_EQ(portDevicePath(2, set), kStdioPort);
}

TEST(DszSenderLookup, PlainNamesFirstThenLrzszPrefixed) {
  const auto having = [](std::set<std::string> files) {
    return [files](const std::string& path) { return files.count(path) > 0; };
  };
  EXPECT_EQ(findSender("sz", "/opt/bin:/bin", having({"/opt/bin/lsz", "/bin/sz"})), "/bin/sz");
  EXPECT_EQ(findSender("sb", "/opt/bin::/bin", having({"/opt/bin/lsb"})), "/opt/bin/lsb");
  EXPECT_EQ(findSender("sx", "", having({"/usr/bin/sx"})), "/usr/bin/sx");
  EXPECT_EQ(findSender("sx", "/bin", having({"./sx", "sx"})), std::nullopt);
}

TEST(DszTimeLimit, ConfiguredOrScaledToTheFile) {
  EXPECT_EQ(timeLimitSeconds(std::string("2"), 1 << 30, 300), 2u);
  EXPECT_EQ(timeLimitSeconds(std::nullopt, 1000, 38400), 600u);
  // 10 MB at 2400 bit/s takes about 41667 s on the line; twice that plus two minutes.
  EXPECT_EQ(timeLimitSeconds(std::nullopt, 10'000'000, 2400), 120u + 2 * 41661);
  EXPECT_EQ(timeLimitSeconds(std::nullopt, 10'000'000, 0),
            timeLimitSeconds(std::nullopt, 10'000'000, 9600));
  for (const char* bad : {"0", "-1", "ten", "5s"}) {
    EXPECT_THROW(timeLimitSeconds(std::string(bad), 0, 9600), DszError) << bad;
  }
}

TEST(DszLineSettings, RawWithSpeedKeptAndNoHangUpOrXonXoff) {
  termios door{};
  cfmakeraw(&door);
  door.c_iflag |= IXON | IXOFF | ICRNL | PARMRK | INPCK;
  door.c_oflag |= OPOST;
  door.c_lflag |= ECHO | ICANON | ISIG;
  door.c_cflag |= HUPCL | PARENB;
  cfsetispeed(&door, B2400);
  cfsetospeed(&door, B2400);
  for (const bool hardware : {true, false}) {
    const termios t = transferSettings(door, hardware);
    EXPECT_EQ(cfgetospeed(&t), B2400);
    EXPECT_EQ(cfgetispeed(&t), B2400);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL | PARMRK | INPCK), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_lflag & (ECHO | ICANON | ISIG), 0u);
    EXPECT_EQ(t.c_cflag & HUPCL, 0u);
    EXPECT_NE(t.c_cflag & CLOCAL, 0u);
    EXPECT_NE(t.c_cflag & PARENB, 0u);  // framing is the door's business
    EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, hardware);
  }
  EXPECT_EQ(speedInBits(B2400), 2400u);
  EXPECT_EQ(speedInBits(B115200), 115200u);
}

}  // namespace
}  // namespace quorvine::dsz
