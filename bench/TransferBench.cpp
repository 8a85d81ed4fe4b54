// Whole calls that download a file, by Zmodem (20 MiB and 200 MiB), Xmodem and Ymodem: the
// restore from a tape archive, then the door's dsz running lrzsz's sender on the caller's line
// while the caller's receiver runs on pipes relayed to the line's master. The anchor is the
// same lrzsz sender with the same options straight on the slave of the same kind of
// pseudo-terminal pair, the same receiver on the same relay. Door and anchor alternate pair by
// pair. The calls also give the door's peak memory, read at every step and during the
// transfers.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>

#include "bench/Benches.h"
#include "bench/LineRelay.h"
#include "bench/Pairs.h"
#include "bench/ProcStats.h"
#include "bench/Spawn.h"
#include "tests/e2e/CallerPlay.h"
#include "tests/e2e/DemoNode.h"
#include "tests/e2e/Harness.h"
#include "tests/e2e/TelnetCaller.h"

namespace bench {

namespace {

using e2e::Side;

constexpr std::uint64_t kMiB = 1 << 20;
const int kPairs = pairCount(12);
const std::string kFileName = "REELS.ZIP";

struct Protocol {
  std::string label;
  std::string key;     // at the protocol menu
  std::string sender;  // what dsz runs for it, options included
  std::vector<std::string> receiver;
  std::uint64_t bytes;
  bool padded;       // Xmodem fills the last block with ^Z
  bool endsWithEot;  // Xmodem and Ymodem
  double deadlineSeconds;
  bool telnet = false;  // the caller on a telnet connection instead of a pseudo-terminal
};

// The door's peak memory over all its calls, and at its first prompt.
struct DoorMemory {
  long peakKiB = 0;
  long firstPromptKiB = 0;
};

struct Watch {
  pid_t pid;
  DoorMemory& memory;
  int readings = 0;
  Clock::time_point last{};
  void note() {
    if (const auto kib = peakResidentKiB(pid)) {
      memory.peakKiB = std::max(memory.peakKiB, *kib);
      ++readings;
    }
    last = Clock::now();
  }
  void noteNowAndThen() {
    if (Clock::now() - last > std::chrono::milliseconds(50)) note();
  }
};

std::uint64_t fileSize(const std::string& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  return error ? 0 : size;
}

// Where the receiver puts the file: it takes the sender's name (Xmodem: the one it was given).
std::string receivedPath(const std::string& dir) {
  return dir + "/" + kFileName;
}

// The transfer is over once the receiver has all the data. For Zmodem that is when the
// receiver has the whole file. Xmodem and Ymodem receivers keep the last block in their buffer
// and write it only after they have waited a second for more bytes after the sender's EOT: that
// second is lrzsz's, the same with or without the door, so there the end is the EOT's arrival
// (a lone byte 4, sent only once the last block is acknowledged, after all the data). Either
// way the relay then goes on until the receiver has ended (for at most 10 s), and the file
// is checked whole.
double timedRelay(RelayEnds& ends, e2e::Receiver& receiver, const Protocol& protocol,
                  const std::string& dir, Clock::time_point start,
                  const std::function<void()>& onTheWay) {
  const std::string path = receivedPath(dir);
  std::optional<double> end;
  std::uint64_t fromSender = ends.early.size();
  ends.onLineData = [&](std::string_view bytes) {
    if (protocol.endsWithEot && bytes == "\x04" && fromSender >= protocol.bytes && !end)
      end = secondsSince(start);
    fromSender += bytes.size();
  };
  relayUntil(ends, receiver, protocol.deadlineSeconds, [&] {
    onTheWay();
    if (!protocol.endsWithEot && !end && fileSize(path) >= protocol.bytes)
      end = secondsSince(start);
    // On until the receiver ends; a lost closing handshake would keep it for half a minute.
    return end && secondsSince(start) > *end + 10;
  });
  if (!end) throw std::runtime_error("the receiver ended before it had the whole file");
  return *end;
}

// The received file holds the sent bytes (Xmodem: then ^Z up to a whole block).
void checkReceived(const std::string& received, const std::string& sent, const Protocol& p) {
  std::ifstream a(received, std::ios::binary), b(sent, std::ios::binary);
  std::vector<char> x(kMiB), y(kMiB);
  for (std::uint64_t done = 0; done < p.bytes;) {
    const auto step = static_cast<std::streamsize>(std::min<std::uint64_t>(kMiB, p.bytes - done));
    if (!a.read(x.data(), step) || !b.read(y.data(), step) ||
        !std::equal(x.begin(), x.begin() + step, y.begin()))
      throw std::runtime_error("the receiver got other bytes than were sent");
    done += static_cast<std::uint64_t>(step);
  }
  const std::string rest((std::istreambuf_iterator<char>(a)), std::istreambuf_iterator<char>());
  const bool restOk = p.padded
                          ? rest.size() < 128 && rest.find_first_not_of('\x1a') == std::string::npos
                          : rest.empty();
  if (!restOk) throw std::runtime_error("the receiver got bytes after the file's end");
}

class DoorSide {
 public:
  DoorSide(const Protocol& protocol, const std::string& source) : protocol_(protocol) {
    node_.makeTape({{kFileName, e2e::readFile(source)}});
    node_.writeControl();
  }

  double call(int run, DoorMemory& memory) {
    const std::string callerDir = node_.path("caller" + std::to_string(run));
    std::filesystem::create_directory(callerDir);
    e2e::DoorOptions options = node_.options();
    options.program = doorProgram();
    auto client = std::make_shared<e2e::telnet::Framing>(true, false);
    if (protocol_.telnet) {
      options.mode = e2e::LineMode::telnetSocket;
      options.modemFraming = client;
    }
    e2e::DoorProcess door(options);
    Watch watch{door.pid(), memory};
    door.waitFor(Side::Modem, "Select: ");
    watch.note();
    if (memory.firstPromptKiB == 0) memory.firstPromptKiB = memory.peakKiB;
    door.send(Side::Modem, "Y");
    door.waitFor(Side::Modem, "> to continue...");
    door.send(Side::Modem, "\r");
    door.waitFor(Side::Modem, "Select: ");
    watch.note();
    door.send(Side::Modem, protocol_.key);
    door.waitFor(Side::Modem, "download? ");
    watch.note();
    e2e::typeFileName(door, kFileName);
    door.waitFor(Side::Modem, ")o}");
    watch.note();
    door.send(Side::Modem, "Y");
    door.waitFor(Side::Modem, "> to abort...", e2e::Seconds(120));
    watch.note();

    const auto start = Clock::now();
    door.send(Side::Modem, "C");
    door.waitFor(Side::Modem, "C\r");
    RelayEnds ends;
    ends.line = protocol_.telnet ? door.callerSocket() : door.modemPty()->master();
    ends.drained = door.consolePty()->master();
    ends.early = door.rest(Side::Modem);
    if (protocol_.telnet) ends.framing = client.get();
    door.rest(Side::Console);
    e2e::Receiver receiver(protocol_.receiver, callerDir, node_.path("receiver.log"));
    const double seconds =
        timedRelay(ends, receiver, protocol_, callerDir, start, [&] { watch.noteNowAndThen(); });
    if (watch.readings < 6) throw std::runtime_error("/proc gave the door's memory too seldom");
    checkReceived(receivedPath(callerDir), node_.path("downloads/" + kFileName), protocol_);
    std::filesystem::remove_all(callerDir);
    return seconds;
  }

 private:
  const Protocol& protocol_;
  e2e::DemoNode node_;
};

// The sender straight on the pseudo-terminal's slave as its standard input and output but not
// as its controlling terminal, as dsz gives it the port; its messages go to the console, as
// there. The line gets the speed the door sets for the 2400 bps caller.
std::string directCommand(const Protocol& protocol) {
  return "stty 2400 <\"$QUORVINE_COM2\"; exec " + protocol.sender + " " + kFileName +
         " <\"$QUORVINE_COM2\" >\"$QUORVINE_COM2\"";
}

// A TCP connection on the loopback: the accepted end and the connecting end, which the bench
// reads without blocking.
std::pair<int, int> loopbackConnection() {
  const auto ends = e2e::loopbackConnection();
  fcntl(ends.second, F_SETFL, fcntl(ends.second, F_GETFL) | O_NONBLOCK);
  return ends;
}

// The sender alone on the accepted end of a loopback connection as its standard input and
// output, the bench's relay on the other end with nothing in between.
double socketTransfer(const Protocol& protocol, const ScratchDir& dir, int run) {
  const std::string callerDir = dir.file("caller" + std::to_string(run));
  std::filesystem::create_directory(callerDir);
  auto [senderEnd, callerEnd] = loopbackConnection();
  std::vector<std::string> words = {"/bin/sh", "-c", "exec " + protocol.sender + " " + kFileName};
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const std::string workDir = dir.path();
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(senderEnd, 0);
    dup2(senderEnd, 1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    if (chdir(workDir.c_str()) != 0) _exit(126);
    close_range(3, ~0U, 0);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(senderEnd);
  struct Reaper {
    pid_t pid;
    int fd;
    ~Reaper() {
      close(fd);
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  } reaper{pid, callerEnd};
  e2e::Receiver receiver(protocol.receiver, callerDir, dir.file("receiver.log"));
  RelayEnds ends;
  ends.line = callerEnd;
  const double seconds = timedRelay(ends, receiver, protocol, callerDir, start, [] {});
  checkReceived(receivedPath(callerDir), dir.file(kFileName), protocol);
  std::filesystem::remove_all(callerDir);
  return seconds;
}

double directTransfer(const Protocol& protocol, const ScratchDir& dir, int run) {
  if (protocol.telnet) return socketTransfer(protocol, dir, run);
  const std::string callerDir = dir.file("caller" + std::to_string(run));
  std::filesystem::create_directory(callerDir);
  e2e::DoorOptions options;
  options.workDir = dir.path();
  options.program = "/bin/sh";
  options.args = {"-c", directCommand(protocol)};
  const auto start = Clock::now();
  e2e::DoorProcess sender(options);
  e2e::Receiver receiver(protocol.receiver, callerDir, dir.file("receiver.log"));
  RelayEnds ends;
  ends.line = sender.modemPty()->master();
  ends.drained = sender.consolePty()->master();
  const double seconds = timedRelay(ends, receiver, protocol, callerDir, start, [] {});
  checkReceived(receivedPath(callerDir), dir.file(kFileName), protocol);
  std::filesystem::remove_all(callerDir);
  return seconds;
}

std::string sizeText(std::uint64_t bytes) {
  return std::to_string(bytes / kMiB) + " MiB";
}

// Whether this tree's dsz relays on a telnet line (its usage names the telnet:FD form).
bool dszSpeaksTelnet() {
  const std::string usage = std::string(QUORVINE_BIN_DIR) + "/dsz --help 2>&1";
  std::FILE* help = popen(usage.c_str(), "r");
  if (!help) return false;
  std::string text;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, help)) > 0;) text.append(buffer, n);
  pclose(help);
  return text.find("telnet:") != std::string::npos;
}

Row transferRow(const Protocol& protocol, DoorMemory& memory) {
  installed(protocol.sender.substr(0, protocol.sender.find(' ')));
  installed(protocol.receiver.front());
  if (protocol.telnet && !dszSpeaksTelnet())
    throw std::runtime_error("needs dsz with the telnet line in this tree");
  ScratchDir dir;
  const std::string source = dir.file(kFileName);
  {
    std::string bytes = e2e::sampleFileBytes(protocol.bytes, 11);
    std::ofstream(source, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  DoorSide door(protocol, source);
  int run = 0;
  const Pairs pairs = interleaved(
      kPairs, [&] { return door.call(run++, memory); },
      [&] { return directTransfer(protocol, dir, run++); });
  // Rates: the door's share of the direct rate is the direct time over the door's.
  const RatioSummary ratio = summarize(inverseRatios(pairs));
  auto rate = [&](double seconds) { return fixed(protocol.bytes / 1e6 / seconds, 2) + " MB/s"; };
  Row row;
  row.measure = protocol.label + " " + sizeText(protocol.bytes) +
                (protocol.telnet ? " through the door on a loopback telnet connection, "
                                 : " through the door, ") +
                std::to_string(kPairs) + " pairs";
  row.door = "median " + rate(median(pairs.door));
  row.anchor = "lrzsz direct median " + rate(median(pairs.anchor));
  row.ratio = ratio.text();
  row.goal = ">= 0.95x direct";
  row.verdict = verdictOf(ratio.median >= 0.95);
  std::string receiver;
  for (const std::string& word : protocol.receiver) receiver += " " + word;
  const std::string timed =
      " relayed to it, timed from the start to the receiver having all the data"
      " (Xmodem, Ymodem: the sender's EOT reaching it)";
  row.anchorCommand = protocol.telnet
                          ? "/bin/sh -c 'exec " + protocol.sender + " " + kFileName +
                                "' on one end of a plain TCP connection on the loopback, receiver" +
                                receiver + " on pipes with the other end" + timed +
                                "; the door's telnet framing is taken "
                                "out by the bench's caller"
                          : "/bin/sh -c '" + directCommand(protocol) + "' on the slave, receiver" +
                                receiver + " on pipes with the master" + timed;
  return row;
}

}  // namespace

std::vector<Row> transferRows() {
  const std::vector<Protocol> protocols = {
      {"Zmodem", "Z", "sz -r", {"rz"}, 20 * kMiB, false, false, 120},
      {"Zmodem", "Z", "sz -r", {"rz"}, 200 * kMiB, false, false, 300},
      {"Xmodem", "X", "sx", {"rx", kFileName}, 1 * kMiB, true, true, 300},
      {"Ymodem", "Y", "sb -k", {"rb"}, 4 * kMiB, false, true, 300},
      {"Zmodem", "Z", "sz -r", {"rz"}, 20 * kMiB, false, false, 120, true},
  };
  DoorMemory memory;
  std::vector<Row> rows;
  for (const Protocol& protocol : protocols) {
    attempt(rows,
            protocol.label + " " + sizeText(protocol.bytes) + " through the door" +
                (protocol.telnet ? " on telnet" : ""),
            ">= 0.95x direct", [&] { return std::vector<Row>{transferRow(protocol, memory)}; });
  }
  attempt(rows, "Door peak memory (VmHWM), whole calls", "door < 8 MiB", [&] {
    if (memory.peakKiB <= 0 || memory.firstPromptKiB <= 0)
      throw std::runtime_error("no call gave the door's memory");
    Row row;
    row.measure = "Door peak memory (VmHWM), over all the calls above";
    row.door = fixed(memory.peakKiB / 1024.0, 2) + " MiB";
    row.anchor = "at 1st prompt " + fixed(memory.firstPromptKiB / 1024.0, 2) + " MiB";
    row.ratio = ratioText(static_cast<double>(memory.peakKiB) / memory.firstPromptKiB);
    row.goal = "door < 8 MiB";
    row.verdict = verdictOf(memory.peakKiB < 8 * 1024);
    row.anchorCommand = "VmHWM of /proc/PID/status at the door's first prompt";
    return std::vector<Row>{row};
  });
  return rows;
}

}  // namespace bench
