// A door killed outright (SIGKILL: no handler runs, nothing is cleaned up) while the protocol
// driver sends must not leave the driver or its sender on the caller's line.

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/e2e/CallerPlay.h"
#include "tests/e2e/DemoNode.h"
#include "tests/e2e/Harness.h"

namespace e2e {
namespace {

struct Process {
  pid_t pid;
  std::string name;
};

// A process's command name and session, or nothing once it has gone (a zombie has gone too).
bool readStat(pid_t pid, std::string& name, pid_t& session) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(in, text)) return false;
  size_t open = text.find('('), close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos) return false;
  name = text.substr(open + 1, close - open - 1);
  std::istringstream rest(text.substr(close + 1));
  char state = 0;
  pid_t parent = 0, group = 0;
  rest >> state >> parent >> group >> session;
  return state != 'Z' && state != 'X';
}

// Every live process of the door's session other than the door.
std::vector<Process> startedBy(pid_t door) {
  std::vector<Process> found;
  DIR* proc = opendir("/proc");
  while (dirent* entry = proc ? readdir(proc) : nullptr) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    if (*end != '\0' || pid <= 0 || pid == door) continue;
    std::string name;
    pid_t session = 0;
    if (readStat(static_cast<pid_t>(pid), name, session) && session == door)
      found.push_back({static_cast<pid_t>(pid), name});
  }
  if (proc) closedir(proc);
  return found;
}

bool alive(pid_t pid) {
  std::string name;
  pid_t session = 0;
  return readStat(pid, name, session);
}

TEST(DoorKilled, DuringTheTransferLeavesNoSenderRunning) {
  DemoNode node;
  node.makeTape({{"GAME.ZIP", sampleFileBytes(400000, 13)}});
  node.writeControl();
  const std::string callerDir = node.path("caller");
  mkdir(callerDir.c_str(), 0755);
  // The killed door cannot remove its lock file: let it lie in the node, not in the system's
  // lock directory.
  DoorOptions options = node.options();
  const std::string locks = node.path("locks");
  mkdir(locks.c_str(), 0755);
  options.env.push_back({"QUORVINE_LOCK_DIR", locks});
  DoorProcess door(options);
  playToTransferPrompt(door, "z", "GAME.ZIP", Seconds(30));
  door.send(Side::Modem, "C");
  door.waitFor(Side::Modem, "C\r");
  Receiver receiver({"rz"}, callerDir, node.path("receiver.log"));
  door.relayModem(receiver);
  door.waitFor(Side::Modem,
               "\x18"
               "B0",
               Seconds(30));

  std::vector<Process> programs = startedBy(door.pid());
  bool senderSeen = false;
  for (const auto& p : programs) senderSeen = senderSeen || p.name == "sz";
  ASSERT_TRUE(senderSeen) << "no sender to watch";
  door.signal(SIGKILL);

  // Each by its PID: gone within a generous deadline, not merely out of the door's group.
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (const auto& p : programs) {
    while (alive(p.pid) && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(alive(p.pid)) << p.name << " (" << p.pid << ") outlived the door";
  }
}

}  // namespace
}  // namespace e2e
