// What lies where the door expects its files: a FIFO, a symbolic link or a hard link planted as
// the control file, the caller file or the restored copy. A FIFO is refused at once (it would
// hold the open until some writer came), links are never followed or offered.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <ostream>

#include "tests/e2e/CallerPlay.h"
#include "tests/e2e/DemoNode.h"
#include "tests/e2e/Harness.h"
#include "tests/e2e/LogPatterns.h"
#include "tests/e2e/Screen.h"

namespace e2e {
namespace {

const std::string kPathText =
    "Path not found to QUORVINE.CTL, correct format = QUORVINE [path]{name}.CTL";

void writeSecret(const DemoNode& node) {
  std::ofstream(node.path("secret")) << "the sysop's secret";
}

struct PlantedCase {
  const char* name;
  std::function<void(DemoNode&)> plant;
};

void PrintTo(const PlantedCase& c, std::ostream* out) {
  *out << c.name;
}

const PlantedCase kRefusedAtStart[] = {
    {"FifoAsControlFile", [](DemoNode& node) { mkfifo(node.path("quorvine.ctl").c_str(), 0600); }},
    {"SymbolicLinkAsControlFile",
     [](DemoNode& node) {
       node.writeControl("real.ctl");
       symlink(node.path("real.ctl").c_str(), node.path("quorvine.ctl").c_str());
     }},
    {"FifoAsCallerFile",
     [](DemoNode& node) {
       unlink(node.fields.callerDataPath.c_str());
       mkfifo(node.fields.callerDataPath.c_str(), 0600);
       node.writeControl();
     }},
    {"HardLinkAsControlFile",
     [](DemoNode& node) {
       node.writeControl("real.ctl");
       link(node.path("real.ctl").c_str(), node.path("quorvine.ctl").c_str());
     }},
    {"HardLinkAsCallerFile",
     [](DemoNode& node) {
       link(node.fields.callerDataPath.c_str(), node.path("elsewhere.txt").c_str());
       node.writeControl();
     }},
    {"SymbolicLinkAsCallerFile",
     [](DemoNode& node) {
       rename(node.fields.callerDataPath.c_str(), node.path("elsewhere.txt").c_str());
       symlink(node.path("elsewhere.txt").c_str(), node.fields.callerDataPath.c_str());
       node.writeControl();
     }},
};

class RefusedAtStart : public ::testing::TestWithParam<PlantedCase> {};

// The access is refused at once: the sysop is told, the caller sees nothing, the door ends.
TEST_P(RefusedAtStart, IsAnAccessErrorAtOnce) {
  DemoNode node;
  GetParam().plant(node);
  DoorProcess door(node.options());
  EXPECT_EQ(door.waitExit(), 0);
  EXPECT_NE(withoutDisplayControls(door.transcript(Side::Console)).find(kPathText),
            std::string::npos)
      << escapeBytes(door.transcript(Side::Console));
  EXPECT_EQ(door.transcript(Side::Modem), "");
  EXPECT_EQ(node.log(), "") << "no log entry for a path failure";
}

INSTANTIATE_TEST_SUITE_P(Planted, RefusedAtStart, ::testing::ValuesIn(kRefusedAtStart),
                         [](const auto& info) { return std::string(info.param.name); });

class PlantedInDownloadDir : public ::testing::TestWithParam<PlantedCase> {};

// What is planted in downloadDir under the name the caller asks for is no copy to send: a link
// would hand the caller another file, a FIFO, directory or socket no file at all. It is not
// offered, the caller is told the file is not available, the log has its closing line, and
// what a link points at is left as it was.
TEST_P(PlantedInDownloadDir, IsNotOfferedAndTheCallerIsTold) {
  DemoNode node;
  node.makeTape({{"README.TXT", "not the game"}});
  node.writeControl();
  writeSecret(node);
  GetParam().plant(node);
  DoorProcess door(node.options());
  playToNotAvailable(door, "z", "GAME.ZIP");
  EXPECT_EQ(door.waitExit(), 0);
  EXPECT_EQ(door.transcript(Side::Modem).find("has been restored"), std::string::npos);
  EXPECT_EQ(readFile(node.path("secret")), "the sysop's secret");
  auto lines = node.logLines();
  ASSERT_EQ(lines.size(), 5u) << escapeBytes(node.log());
  EXPECT_TRUE(isLogEntry(lines[4], "@ ", " Tried to download GAME.ZIP!")) << lines[4];
}

const PlantedCase kPlantedCopies[] = {
    {"SymbolicLink",
     [](DemoNode& node) {
       symlink(node.path("secret").c_str(), node.path("downloads/GAME.ZIP").c_str());
     }},
    {"HardLink",
     [](DemoNode& node) {
       link(node.path("secret").c_str(), node.path("downloads/GAME.ZIP").c_str());
     }},
    {"Fifo", [](DemoNode& node) { mkfifo(node.path("downloads/GAME.ZIP").c_str(), 0600); }},
    {"Directory", [](DemoNode& node) { mkdir(node.path("downloads/GAME.ZIP").c_str(), 0755); }},
    {"Socket",
     [](DemoNode& node) {
       const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
       sockaddr_un address{};
       address.sun_family = AF_UNIX;
       node.path("downloads/GAME.ZIP").copy(address.sun_path, sizeof address.sun_path - 1);
       bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
       close(fd);
     }},
};

INSTANTIATE_TEST_SUITE_P(Planted, PlantedInDownloadDir, ::testing::ValuesIn(kPlantedCopies),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
