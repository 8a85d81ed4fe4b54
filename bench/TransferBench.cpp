// Whole calls that download a file, by Zmodem (20 MiB and 200 MiB), Xmodem and Ymodem (a
// file of some MiB and one of a single byte): the restore from a tape archive, then the door's
// dsz running lrzsz's sender on the caller's line, timed from the caller's C to the exit of the
// caller's receiver, which sits straight on the line's master. The anchor is lrzsz alone: the
// same sender with the same options on the slave of one raw pseudo-terminal pair, the same
// receiver on its master, nothing in between, timed from the sender's start to the receiver's
// exit. On telnet the caller's side needs a client that takes the framing out (the bench's
// relay); the anchor there is sz on one end of a plain TCP connection and rz behind socat on
// the other. Door and anchor alternate pair by pair. The calls also give the door's peak
// memory, read at every step and during the transfers.
//
// lrzsz's Xmodem and Ymodem receivers run under the bench's preload on both sides, which keeps
// them from throwing away their unread input after each answer (bench/preload/NoInputFlush.c
// says why). lrzsz alone's Zmodem is bound by the processor here: its rows give each side's
// share of a core in the runs alone, and hold the door to 0.95 of alone where that share shows
// the limit.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>

#include "bench/Benches.h"
#include "bench/ConsoleDrain.h"
#include "bench/LineProgram.h"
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
const std::string kFileName = "REELS.ZIP";

struct Protocol {
  std::string label;
  std::string key;     // at the protocol menu
  std::string sender;  // what dsz runs for it, options included
  std::vector<std::string> receiver;
  std::uint64_t bytes;
  bool padded;  // Xmodem fills the last block with ^Z
  int pairs;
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

// lrzsz's Xmodem and Ymodem receivers flush their input after each answer; Zmodem's streams.
bool flushesAfterAnswer(const Protocol& protocol) {
  return protocol.label != "Zmodem";
}

// What the caller's receiver runs with, on both sides.
Environment receiverEnvironment(const Protocol& protocol) {
  if (!flushesAfterAnswer(protocol)) return {};
  return {{"LD_PRELOAD", QUORVINE_BENCH_NOFLUSH}};
}

// Where the receiver puts the file: it takes the sender's name (Xmodem: the one it was given).
std::string receivedPath(const std::string& dir) {
  return dir + "/" + kFileName;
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

void checkStatus(int status) {
  if (status != 0)
    throw std::runtime_error("the receiver ended with status " + std::to_string(status));
}

// The receiver straight on a pseudo-terminal master, to its exit.
void receiveOnMaster(const Protocol& protocol, int master, const std::string& callerDir,
                     const std::string& errorLog, const std::function<void()>& onTheWay) {
  const BlockingWhile blocking(master);
  LineProgram receiver(protocol.receiver, master, callerDir, errorLog,
                       receiverEnvironment(protocol));
  checkStatus(receiver.waitExit(protocol.deadlineSeconds, onTheWay));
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

    // The caller types C, sees it echoed and starts the receiver, as a terminal's autostart
    // does once the sender's first bytes arrive.
    const auto start = Clock::now();
    door.send(Side::Modem, "C");
    door.waitFor(Side::Modem, "C\r");
    const std::string errorLog = node_.path("receiver.log");
    const auto onTheWay = [&] { watch.noteNowAndThen(); };
    if (protocol_.telnet) {
      RelayEnds ends;
      ends.line = door.callerSocket();
      ends.drained = door.consolePty()->master();
      ends.early = door.rest(Side::Modem);
      ends.framing = client.get();
      door.rest(Side::Console);
      e2e::Receiver receiver(protocol_.receiver, callerDir, errorLog);
      relayUntil(ends, receiver, protocol_.deadlineSeconds, [&] {
        onTheWay();
        return false;
      });
      checkStatus(receiver.waitExit(e2e::Seconds(protocol_.deadlineSeconds)));
    } else {
      door.rest(Side::Console);
      const ConsoleDrain console(door.consolePty()->master());
      receiveOnMaster(protocol_, door.modemPty()->master(), callerDir, errorLog, onTheWay);
    }
    const double seconds = secondsSince(start);
    if (watch.readings < 6) throw std::runtime_error("/proc gave the door's memory too seldom");
    checkReceived(receivedPath(callerDir), node_.path("downloads/" + kFileName), protocol_);
    std::filesystem::remove_all(callerDir);
    return seconds;
  }

 private:
  const Protocol& protocol_;
  e2e::DemoNode node_;
};

std::vector<std::string> senderWords(const Protocol& protocol) {
  return commandOf(protocol.sender + " " + kFileName).words;
}

std::string receiverText(const Protocol& protocol) {
  std::string text;
  for (const auto& [name, value] : receiverEnvironment(protocol)) text += name + "=" + value + " ";
  for (const std::string& word : protocol.receiver) text += word + " ";
  text.pop_back();
  return text;
}

// socat between the caller's end of the connection and the receiver: the one relay the door's
// row has too (there the bench's, which also takes telnet's framing out). -t 0: it ends as the
// receiver does, without the half second it would otherwise wait for the other way.
std::vector<std::string> socatReceiver(const Protocol& protocol) {
  return {"socat", "-t", "0", "STDIO", "EXEC:" + installed(protocol.receiver.front())};
}

// lrzsz alone on a raw pseudo-terminal pair, or on a loopback TCP connection (the receiver's
// processor time then includes socat's).
AloneRun aloneTransfer(const Protocol& protocol, const ScratchDir& dir, int run) {
  const std::string callerDir = dir.file("caller" + std::to_string(run));
  std::filesystem::create_directory(callerDir);
  const std::string errorLog = dir.file("alone.log");
  AloneRun alone;
  if (protocol.telnet) {
    const auto [senderEnd, callerEnd] = e2e::loopbackConnection();
    const auto start = Clock::now();
    LineProgram sender(senderWords(protocol), senderEnd, dir.path(), errorLog);
    LineProgram receiver(socatReceiver(protocol), callerEnd, callerDir, errorLog);
    close(senderEnd);
    close(callerEnd);
    checkStatus(receiver.waitExit(protocol.deadlineSeconds));
    alone.seconds = secondsSince(start);
    sender.waitExit(10);
    alone.senderCpuSeconds = sender.cpuSeconds();
    alone.receiverCpuSeconds = receiver.cpuSeconds();
  } else {
    alone =
        lrzszAlone({senderWords(protocol), {}}, {protocol.receiver, receiverEnvironment(protocol)},
                   dir.path(), callerDir, errorLog, protocol.deadlineSeconds);
  }
  checkReceived(receivedPath(callerDir), dir.file(kFileName), protocol);
  std::filesystem::remove_all(callerDir);
  return alone;
}

std::string sizeText(std::uint64_t bytes) {
  if (bytes < kMiB) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  return std::to_string(bytes / kMiB) + " MiB";
}

std::string rowName(const Protocol& protocol) {
  return protocol.label + " " + sizeText(protocol.bytes) + (protocol.telnet ? " on telnet" : "");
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

std::string anchorCommandOf(const Protocol& protocol) {
  std::string sender;
  for (const std::string& word : senderWords(protocol))
    sender += (sender.empty() ? "" : " ") + word;
  const std::string timed = ", timed from the sender's start to the receiver's exit";
  if (protocol.telnet) {
    std::string socat;
    for (const std::string& word : socatReceiver(protocol))
      socat += (socat.empty() ? "" : " ") + word;
    return sender + " on the accepting end of a plain TCP connection on the loopback, " + socat +
           " on the connecting end (standard input and output)" + timed +
           "; the door's side has the bench's telnet client in socat's place";
  }
  const std::string preloaded =
      flushesAfterAnswer(protocol)
          ? "; the door's row runs its receiver under the same preload, which makes the "
            "receiver's tcflush(TCIFLUSH) a no-op"
          : "";
  return sender + " with the slave of a raw pseudo-terminal pair as standard input and output, " +
         receiverText(protocol) + " with its master, each in a session of its own" + timed +
         preloaded;
}

// A transfer of one byte is all hand-shake: its row gives the time the door adds to it.
bool isHandshake(const Protocol& protocol) {
  return protocol.bytes < kMiB;
}

constexpr double kHandshakeGoalSeconds = 0.1;

// lrzsz alone is the limit of the door's Zmodem on a pseudo-terminal: the door's dsz has lrzsz's
// own sz write the caller's line, as alone. Where one side of lrzsz alone uses this much of a
// core in the row's own runs, the processor is what bounds it, and the door is held to
// kNearLimit of it instead of to 1.0.
constexpr double kProcessorBoundShare = 0.85;
constexpr double kNearLimit = 0.95;

bool boundByLrzsz(const Protocol& protocol) {
  return protocol.label == "Zmodem" && !protocol.telnet;
}

std::string goalOf(const Protocol& protocol) {
  if (isHandshake(protocol)) return "<= alone + 0.1 s";
  if (boundByLrzsz(protocol))
    return ">= 0.95x alone where alone is bound by the processor, else >= 1.0x";
  return ">= 1.0x alone";
}

struct Shares {
  double sender = 0;
  double receiver = 0;
};

// Each side's processor time over the time of its run alone, the median over the runs.
Shares sharesOfACore(const std::vector<AloneRun>& runs) {
  std::vector<double> sender, receiver;
  for (const AloneRun& run : runs) {
    if (run.seconds <= 0) throw std::runtime_error("a run alone took no time");
    sender.push_back(run.senderCpuSeconds / run.seconds);
    receiver.push_back(run.receiverCpuSeconds / run.seconds);
  }
  return {median(sender), median(receiver)};
}

Row transferRow(const Protocol& protocol, DoorMemory& memory) {
  installed(protocol.sender.substr(0, protocol.sender.find(' ')));
  installed(protocol.receiver.front());
  if (protocol.telnet) installed("socat");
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
  const int pairs = pairCount(protocol.pairs);
  std::vector<AloneRun> alone;
  const Pairs timed = interleaved(
      pairs, [&] { return door.call(run++, memory); },
      [&] {
        alone.push_back(aloneTransfer(protocol, dir, run++));
        return alone.back().seconds;
      });
  Row row;
  row.measure = rowName(protocol) +
                (protocol.telnet ? " through the door on a loopback telnet connection, C to "
                                   "the receiver's exit, "
                                 : " through the door, C to the receiver's exit, ") +
                std::to_string(pairs) + " pairs";
  row.goal = goalOf(protocol);
  row.anchorCommand = anchorCommandOf(protocol);
  if (isHandshake(protocol)) {
    std::vector<double> extra;
    for (std::size_t i = 0; i < timed.door.size(); ++i)
      extra.push_back(timed.door[i] - timed.anchor[i]);
    const double middle = median(extra);
    auto seconds = [](double value) { return fixed(value, 3) + " s"; };
    row.door = "median " + seconds(median(timed.door));
    row.anchor = "lrzsz alone median " + seconds(median(timed.anchor));
    row.ratio = (middle >= 0 ? "+" : "") + seconds(middle) + " (" +
                fixed(*std::min_element(extra.begin(), extra.end()), 3) + " to " +
                fixed(*std::max_element(extra.begin(), extra.end()), 3) + ")";
    row.verdict = verdictOf(middle <= kHandshakeGoalSeconds);
    return row;
  }
  // Rates: the door's share of the alone rate is the alone time over the door's.
  const RatioSummary ratio = summarize(inverseRatios(timed));
  auto rate = [&](double seconds) { return fixed(protocol.bytes / 1e6 / seconds, 2) + " MB/s"; };
  const Shares shares = sharesOfACore(alone);
  const std::string senderName = protocol.sender.substr(0, protocol.sender.find(' '));
  const std::string receiverName =
      protocol.telnet ? "socat and " + protocol.receiver.front() : protocol.receiver.front();
  const std::string busy = senderName + " " + fixed(shares.sender, 2) + ", " + receiverName + " " +
                           fixed(shares.receiver, 2) + " of a core";
  row.door = "median " + rate(median(timed.door));
  row.anchor = "lrzsz alone median " + rate(median(timed.anchor)) + "; " + busy;
  row.ratio = ratio.text();
  const bool atTheLimit =
      boundByLrzsz(protocol) && std::max(shares.sender, shares.receiver) >= kProcessorBoundShare;
  if (atTheLimit) {
    row.goal = ">= 0.95x alone (the limit: alone is bound by the processor, " + busy + ")";
    row.verdict = verdictOf(ratio.median >= kNearLimit);
  } else {
    row.goal =
        ">= 1.0x alone" +
        std::string(boundByLrzsz(protocol) ? " (alone below 0.85 of a core on both sides)" : "");
    row.verdict = verdictOf(ratio.median >= 1.0);
  }
  return row;
}

}  // namespace

Command commandOf(const std::string& text) {
  Command command;
  std::string rest = text + " ";
  for (std::size_t at; (at = rest.find(' ')) != std::string::npos; rest.erase(0, at + 1)) {
    if (at == 0) continue;
    const std::string word = rest.substr(0, at);
    const std::size_t equals = word.find('=');
    if (command.words.empty() && equals != std::string::npos && equals > 0)
      command.env.emplace_back(word.substr(0, equals), word.substr(equals + 1));
    else
      command.words.push_back(word);
  }
  if (command.words.empty()) throw std::runtime_error("no program in \"" + text + "\"");
  return command;
}

// Only the two programs hold the pair: as the sender ends, the receiver's master hangs up.
AloneRun lrzszAlone(const Command& sender, const Command& receiver, const std::string& senderDir,
                    const std::string& receiverDir, const std::string& errorLog,
                    double deadlineSeconds) {
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
    throw std::runtime_error("openpty failed");
  termios raw{};
  tcgetattr(slave, &raw);
  cfmakeraw(&raw);
  tcsetattr(slave, TCSANOW, &raw);
  const auto start = Clock::now();
  LineProgram sending(sender.words, slave, senderDir, errorLog, sender.env);
  close(slave);
  LineProgram receiving(receiver.words, master, receiverDir, errorLog, receiver.env);
  close(master);
  checkStatus(receiving.waitExit(deadlineSeconds));
  AloneRun run;
  run.seconds = secondsSince(start);
  sending.waitExit(10);
  run.senderCpuSeconds = sending.cpuSeconds();
  run.receiverCpuSeconds = receiving.cpuSeconds();
  return run;
}

int runAlone(const std::string& sender, const std::string& receiver) {
  try {
    const ScratchDir received(".");
    const AloneRun run =
        lrzszAlone(commandOf(sender), commandOf(receiver), ".", received.path(), "/dev/null", 600);
    std::printf(
        "%.3f s from the sender's start to the receiver's exit; the sender used %.2f of a core, "
        "the receiver %.2f\n",
        run.seconds, run.senderCpuSeconds / run.seconds, run.receiverCpuSeconds / run.seconds);
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "quorvine_bench: %s\n", error.what());
    return 1;
  }
}

std::vector<Row> transferRows() {
  const std::vector<Protocol> protocols = {
      // Zmodem's pairs spread most (the machine's other work falls on two busy processors),
      // and take seconds each: more of them, for a steady median.
      {"Zmodem", "Z", "sz -q -r", {"rz"}, 20 * kMiB, false, 24, 120},
      {"Zmodem", "Z", "sz -q -r", {"rz"}, 200 * kMiB, false, 20, 300},
      {"Xmodem", "X", "sx -q", {"rx", kFileName}, 2 * kMiB, true, 12, 300},
      {"Ymodem", "Y", "sb -q -k", {"rb"}, 20 * kMiB, false, 6, 600},
      {"Xmodem", "X", "sx -q", {"rx", kFileName}, 1, true, 12, 60},
      {"Ymodem", "Y", "sb -q -k", {"rb"}, 1, false, 12, 60},
      {"Zmodem", "Z", "sz -q -r", {"rz"}, 20 * kMiB, false, 12, 120, true},
  };
  DoorMemory memory;
  std::vector<Row> rows;
  for (const Protocol& protocol : protocols) {
    if (!rowChosen(rowName(protocol))) continue;
    attempt(rows, rowName(protocol) + " through the door", goalOf(protocol),
            [&] { return std::vector<Row>{transferRow(protocol, memory)}; });
  }
  if (!rowChosen("Door peak memory")) return rows;
  attempt(rows, "Door peak memory (VmHWM), whole calls", "door < 3 MiB", [&] {
    if (memory.peakKiB <= 0 || memory.firstPromptKiB <= 0)
      throw std::runtime_error("no call gave the door's memory");
    Row row;
    row.measure = "Door peak memory (VmHWM), over all the calls above";
    row.door = fixed(memory.peakKiB / 1024.0, 2) + " MiB";
    row.anchor = "at 1st prompt " + fixed(memory.firstPromptKiB / 1024.0, 2) + " MiB";
    row.ratio = ratioText(static_cast<double>(memory.peakKiB) / memory.firstPromptKiB);
    row.goal = "door < 3 MiB";
    row.verdict = verdictOf(memory.peakKiB < 3 * 1024);
    row.anchorCommand = "VmHWM of /proc/PID/status at the door's first prompt";
    return std::vector<Row>{row};
  });
  return rows;
}

}  // namespace bench
