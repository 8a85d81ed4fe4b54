// quorvine-demo: one whole call through the door on a demo node.
//
// Started from a terminal, that terminal is the sysop's console and answers the prompts (the
// built-in caller only watches and receives the file); without a terminal the built-in caller
// answers them itself. At the end it compares the received file with the tape's and shows the
// log group.

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "CallerTerminal.h"
#include "DemoLayout.h"
#include "tests/support/Spawn.h"
#include "tools/tape/Crc32.h"

namespace {

std::string binDirectory() {
  char path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "./";
  std::string exe(path, n);
  return exe.substr(0, exe.rfind('/') + 1);
}

bool hasTerminal() {
  if (!isatty(0) || !isatty(1)) return false;
  int fd = open("/dev/tty", O_RDWR | O_NOCTTY);
  if (fd < 0) return false;
  close(fd);
  return true;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The caller's screen for a log or a pipe: colours left out, CR as a new line. Escape
// sequences may arrive split over two reads, so the filter keeps its place between calls.
class PlainScreen {
 public:
  std::string operator()(const std::string& bytes) {
    std::string out;
    for (char c : bytes) {
      if (state_ == 1) {
        state_ = c == '[' ? 2 : 0;
      } else if (state_ == 2) {
        if (c >= '@' && c <= '~') state_ = 0;
      } else if (c == '\x1b') {
        state_ = 1;
      } else if (c == '\r') {
        out += '\n';
      } else if (c == '\n' || c == '\b' || static_cast<unsigned char>(c) >= 32) {
        out += c;
      }
    }
    return out;
  }

 private:
  int state_ = 0;  // 0 text, 1 after ESC, 2 inside a control sequence
};

uint32_t crc32(const std::string& bytes) {
  quorvine::tape::Crc32 crc;
  crc.update(bytes.data(), bytes.size());
  return crc.value();
}

std::string lastLogGroup(const std::string& log) {
  size_t at = log.rfind("\n-=-=-=-=");
  if (at != std::string::npos) return log.substr(at + 1);
  return log.compare(0, 8, "-=-=-=-=") == 0 ? log : std::string();
}

pid_t startDoor(const quorvine::demo::DemoLayout& node, const std::string& lineDevice,
                bool interactive) {
  testsupport::SpawnOptions options;
  options.environment = {{"QUORVINE_COM2", lineDevice}, {"TAPE", node.tapeFile}};
  options.removed = {"COMSPEC="};
  options.workDir = node.root;
  options.closeOthers = false;
  int console = -1;
  if (!interactive) {
    console =
        open((node.root + "console.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    options.input = testsupport::kDevNull;
    options.output = console;
    options.errors = console;
    options.beforeExec = [] { setsid(); };  // no controlling terminal: no local console
  }
  const pid_t pid = testsupport::spawn({node.binDir + "quorvine", "quorvine.ctl"}, options);
  if (console >= 0) close(console);
  return pid;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quorvine::demo;
  std::string root = argc > 1 ? argv[1] : std::filesystem::current_path().string() + "/demo-node";
  bool interactive = hasTerminal();

  DemoLayout node;
  try {
    node = layOutDemoNode(root, binDirectory());
  } catch (const std::exception& e) {
    std::cerr << "quorvine-demo: " << e.what() << "\n";
    return 1;
  }
  std::cout << "Demo node laid out in " << node.root << "\n"
            << "  tape " << node.tapeFile << " holds";
  for (const auto& m : node.members) std::cout << " " << m.name;
  std::cout << "\n";

  int master, slave;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
    perror("quorvine-demo: openpty");
    return 1;
  }
  termios raw;
  tcgetattr(slave, &raw);
  cfmakeraw(&raw);
  tcsetattr(slave, TCSANOW, &raw);
  std::string lineDevice = ttyname(slave);

  CallerTerminal caller(master, node.callerDir);
  if (interactive) {
    std::cout
        << "This terminal is the sysop's console: answer the door's prompts here (try Y, "
           "Enter, Z, GAME.ZIP, Y, C); the caller's keys count as well.\nThe built-in caller on "
        << lineDevice << " receives the file with lrzsz.\n\n";
  } else {
    std::cout << "No terminal: the built-in caller on " << lineDevice
              << " answers Y, Enter, Z, GAME.ZIP, Y and C.\n\n";
    caller.answerWith({{"Select: ", "Y"},
                       {"> to continue...", "\r"},
                       {"Select: ", "Z"},
                       {"download? ", "GAME.ZIP\r"},
                       {")o}", "Y"},
                       {"> to abort...", "C"}});
    caller.showOn([screen = PlainScreen()](const std::string& bytes) mutable {
      std::cout << screen(bytes) << std::flush;
    });
  }
  std::cout.flush();

  pid_t door = startDoor(node, lineDevice, interactive);
  int status = 0;
  bool ended = false;
  auto doorRunning = [&] {
    if (!ended && waitpid(door, &status, WNOHANG) == door) ended = true;
    return !ended;
  };
  const int deadlineSeconds = interactive ? 1800 : 60;
  bool inTime = caller.run(doorRunning, deadlineSeconds);
  if (!ended) {
    kill(door, SIGTERM);
    waitpid(door, &status, 0);
  }
  close(slave);
  close(master);

  const std::string log = readFile(node.logFile);
  std::cout << "\n\n== The door ended with status "
            << (WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)) << "\n";
  int result = 0;
  std::string name = caller.receivedName();
  std::string received = name.empty() ? std::string() : readFile(node.callerDir + name);
  if (name.empty() || received.empty()) {
    // Left alone at a terminal, the call ends without a download: that is no failure of the
    // demo. Without a terminal the built-in caller should have fetched the file.
    if (!inTime) {
      std::cout << "== The demo's own time limit (" << deadlineSeconds / 60
                << " minutes) ended the call; no file was sent.\n";
      if (!interactive) result = 1;
    } else if (lastLogGroup(log).find("Keyboard timeout") != std::string::npos) {
      std::cout << "== The door's keyboard timeout (180 seconds without a key) sent the caller "
                   "back to the BBS; no file was sent.\n";
      if (!interactive) result = 1;
    } else if (interactive) {
      std::cout << "== The call ended without a download; the log group tells how.\n";
    } else {
      std::cout << "== The caller received no file.\n";
      result = 1;
    }
  } else {
    std::string original;
    try {
      original = readTapeMember(node.tapeFile, name);
    } catch (const std::exception& e) {
      std::cout << "== " << e.what() << "\n";
    }
    // Xmodem sends whole 128-byte blocks: the caller gets the file padded with byte 26.
    std::string compared = received;
    if (caller.protocol() == 'x' && compared.size() > original.size() &&
        compared.find_first_not_of('\x1a', original.size()) == std::string::npos)
      compared.resize(original.size());
    char line[200];
    snprintf(line, sizeof line,
             "== Received %s: %zu bytes, CRC-32 %08x\n== On the tape:  %zu bytes, CRC-32 %08x\n",
             name.c_str(), received.size(), crc32(compared), original.size(), crc32(original));
    std::cout << line;
    bool identical = !original.empty() && compared == original;
    std::cout << (identical ? "== The received file is identical to the tape's.\n"
                            : "== The received file DIFFERS from the tape's.\n");
    if (!identical) result = 1;
  }
  std::cout << "== The log group (" << node.logFile << "):\n" << lastLogGroup(log);
  return result;
}
