// Descriptors a BBS may hand the door by number that are no caller's line: a regular file as
// fd:FD (from the device table or DOOR32.SYS line type 1), and a UDP or listening socket as
// telnet:FD. Each is error 68 at once, the reason goes to the error file, and nothing of the
// door's screens is written into the file.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "tests/e2e/DemoNode.h"
#include "tests/e2e/Harness.h"
#include "tests/e2e/Screen.h"
#include "tests/support/DropFiles.h"

namespace e2e {
namespace {

struct InheritedCase {
  const char* name;
  const char* form;  // the table's entry before the number
  bool viaDoor32;    // named in DOOR32.SYS (line type 1 or 2) rather than in the table
  int (*make)(const std::string& dir);
  const char* reason;
};

void PrintTo(const InheritedCase& c, std::ostream* out) {
  *out << c.name;
}

int regularFile(const std::string& dir) {
  return open((dir + "/line.txt").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
}
int udpSocket(const std::string&) {
  return socket(AF_INET, SOCK_DGRAM, 0);
}
int listeningSocket(const std::string&) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 1) != 0)
    return -1;
  return fd;
}

class InheritedLine : public ::testing::TestWithParam<InheritedCase> {};

TEST_P(InheritedLine, ThatIsNoCallersLineIsError68AtOnce) {
  const InheritedCase& c = GetParam();
  DemoNode node;
  const int fd = c.make(node.dir());
  ASSERT_GE(fd, 0);
  const std::string errors = node.path("errors.txt");
  DoorOptions options;
  if (c.viaDoor32) {
    node.fields.bbsType = "DOOR32";
    node.fields.callerDataPath = node.path("door32.sys");
    const std::string type = std::string(c.form) == "fd:" ? "1" : "2";
    std::ofstream(node.fields.callerDataPath) << dropfiles::textFile(
        dropfiles::door32Lines(type, std::to_string(fd), "38400", "1", "ALICE SMITH"), "\n");
    node.writeControl();
    options = node.options();
  } else {
    node.writeControl();
    options = node.options();
    options.env.push_back({"QUORVINE_COM2", c.form + std::to_string(fd)});
  }
  options.inherit = {fd};
  options.stderrFile = errors;
  options.env.push_back({"QUORVINE_ERRORS", errors});
  DoorProcess door(options);
  EXPECT_EQ(door.waitExit(), 0);
  close(fd);

  EXPECT_NE(withoutDisplayControls(door.transcript(Side::Console)).find("ERROR  68 "),
            std::string::npos)
      << escapeBytes(door.transcript(Side::Console));
  EXPECT_NE(readFile(errors).find(c.reason), std::string::npos) << readFile(errors);
  if (c.make == regularFile) {
    struct stat status {};
    ASSERT_EQ(stat(node.path("line.txt").c_str(), &status), 0);
    EXPECT_EQ(status.st_size, 0) << "the door wrote into it: " << readFile(node.path("line.txt"));
  }
  // The log's group ends with the error, as any error at the start does.
  auto lines = node.logLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find("68"), std::string::npos) << escapeBytes(node.log());
}

INSTANTIATE_TEST_SUITE_P(
    Descriptors, InheritedLine,
    ::testing::Values(InheritedCase{"RegularFileAsFd", "fd:", false, regularFile,
                                    "is a regular file, not a terminal"},
                      InheritedCase{"RegularFileAsDoor32SerialLine", "fd:", true, regularFile,
                                    "is a regular file, not a terminal"},
                      InheritedCase{"UdpSocketAsTelnet", "telnet:", false, udpSocket,
                                    "is a datagram (UDP) socket, not a caller's connection"},
                      InheritedCase{"ListeningSocketAsTelnet", "telnet:", false, listeningSocket,
                                    "is a listening socket, not a caller's connection"},
                      InheritedCase{"ListeningSocketInDoor32", "telnet:", true, listeningSocket,
                                    "is a listening socket, not a caller's connection"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
