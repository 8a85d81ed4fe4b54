// One whole call that downloads a 20 MB file by Zmodem: the restore from a tape archive, then
// dsz and lrzsz's sz to rz on pipes relayed to the caller's master. The same relay carries sz
// to rz with nothing in between, on the same kind of pseudo-terminal, as the anchor. The call
// also gives the door's peak memory, read at every step of the call.

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "bench/Benches.h"
#include "bench/LineRelay.h"
#include "bench/ProcStats.h"
#include "bench/Spawn.h"
#include "tests/e2e/CallerPlay.h"
#include "tests/e2e/DemoNode.h"
#include "tests/e2e/Harness.h"

namespace bench {

namespace {

using e2e::Side;

constexpr std::size_t kFileBytes = 20'000'000;
constexpr int kRunsEach = 4;
const std::string kFileName = "REELS.ZIP";
constexpr double kTransferSeconds = 120;

struct CallFigures {
  double transferSeconds = 0;
  long startKiB = 0;  // at the first question
  long peakKiB = 0;   // the highest mark read over the call
};

struct PeakWatch {
  pid_t pid;
  long peak = 0;
  long note() {
    if (const auto kib = peakResidentKiB(pid)) peak = std::max(peak, *kib);
    return peak;
  }
};

std::string receivedFile(const std::string& dir) {
  for (const auto& entry : std::filesystem::directory_iterator(dir)) return entry.path();
  throw std::runtime_error("rz received nothing");
}

// The transfer is over once rz has the whole file. lrzsz's closing handshake after that
// ("OO") is now and then lost on a pseudo-terminal, and rz then waits out its own time-outs
// for half a minute: that is lrzsz's, the same with or without the door, and not timed.
bool haveWholeFile(const std::string& dir) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dir, error))
    if (entry.file_size(error) == kFileBytes) return true;
  return false;
}

// Relays until rz has the file, then for a short while longer so that it can end cleanly.
double transferSeconds(int master, int console, e2e::Receiver& receiver, const std::string& dir,
                       Clock::time_point start) {
  relayUntil(master, console, receiver, kTransferSeconds, [&] { return haveWholeFile(dir); });
  const double seconds = secondsSince(start);
  const auto grace = Clock::now() + std::chrono::seconds(2);
  try {
    relayUntil(master, console, receiver, kTransferSeconds, [&] { return Clock::now() > grace; });
  } catch (const std::runtime_error&) {
  }
  return seconds;
}

void checkReceived(const std::string& dir, const std::string& bytes) {
  if (e2e::readFile(receivedFile(dir)) != bytes)
    throw std::runtime_error("rz received other bytes");
}

CallFigures doorCall(const std::string& bytes) {
  e2e::DemoNode node;
  node.makeTape({{kFileName, bytes}});
  node.writeControl();
  const std::string callerDir = node.path("caller");
  std::filesystem::create_directory(callerDir);
  e2e::DoorProcess door(node.options());
  PeakWatch watch{door.pid()};
  CallFigures figures;

  door.waitFor(Side::Modem, "Select: ");
  figures.startKiB = watch.note();
  door.send(Side::Modem, "Y");
  door.waitFor(Side::Modem, "> to continue...");
  watch.note();
  door.send(Side::Modem, "\r");
  door.waitFor(Side::Modem, "Select: ");
  watch.note();
  door.send(Side::Modem, "Z");
  door.waitFor(Side::Modem, "download? ");
  e2e::typeFileName(door, kFileName);
  door.waitFor(Side::Modem, ")o}");
  watch.note();
  door.send(Side::Modem, "Y");
  door.waitFor(Side::Modem, "> to abort...", e2e::Seconds(60));
  watch.note();

  const auto start = Clock::now();
  door.send(Side::Modem, "C");
  door.waitFor(Side::Modem, "C\r");
  watch.note();
  e2e::Receiver receiver({"rz"}, callerDir, node.path("rz.log"));
  watch.note();
  figures.transferSeconds = transferSeconds(door.modemPty()->master(), door.consolePty()->master(),
                                            receiver, callerDir, start);
  watch.note();  // the door still runs here unless it has already closed down
  figures.peakKiB = watch.peak;
  checkReceived(callerDir, bytes);
  return figures;
}

double directTransfer(const std::string& bytes) {
  ScratchDir dir;
  const std::string file = dir.file(kFileName);
  {
    std::FILE* out = std::fopen(file.c_str(), "wb");
    if (!out || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size())
      throw std::runtime_error("cannot write " + file);
    std::fclose(out);
  }
  const std::string callerDir = dir.file("caller");
  std::filesystem::create_directory(callerDir);
  // sz with the pseudo-terminal's slave as its standard input and output but not as its
  // controlling terminal, as dsz gives it the port; its messages go to the console, as there.
  // The line gets the speed the door sets for a 2400 bps caller.
  e2e::DoorOptions options;
  options.workDir = dir.path();
  options.program = "/bin/sh";
  options.args = {"-c", "stty 2400 <\"$QUORVINE_COM2\"; exec sz -r " + kFileName +
                            " <\"$QUORVINE_COM2\" >\"$QUORVINE_COM2\""};

  const auto start = Clock::now();
  e2e::DoorProcess sender(options);
  e2e::Receiver receiver({"rz"}, callerDir, dir.file("rz.log"));
  const double seconds = transferSeconds(sender.modemPty()->master(), sender.consolePty()->master(),
                                         receiver, callerDir, start);
  checkReceived(callerDir, bytes);
  return seconds;
}

}  // namespace

std::vector<Row> callRows() {
  installed("sz");
  installed("rz");
  const std::string bytes = e2e::sampleFileBytes(kFileBytes, 11);
  std::vector<double> door, direct;
  CallFigures peak;
  for (int i = 0; i < kRunsEach; ++i) {
    const CallFigures call = doorCall(bytes);
    door.push_back(call.transferSeconds);
    if (call.peakKiB >= peak.peakKiB) peak = call;
    direct.push_back(directTransfer(bytes));
  }
  // The faster run of each: a one-off stall elsewhere on the machine is not the door's.
  const double doorRate = kFileBytes / 1e6 / *std::min_element(door.begin(), door.end());
  const double directRate = kFileBytes / 1e6 / *std::min_element(direct.begin(), direct.end());

  Row memory;
  memory.measure = "4. Door peak memory (VmHWM), whole call";
  memory.door = fixed(peak.peakKiB / 1024.0, 2) + " MiB";
  memory.anchor = "at 1st prompt " + fixed(peak.startKiB / 1024.0, 2) + " MiB";
  memory.ratio = static_cast<double>(peak.peakKiB) / static_cast<double>(peak.startKiB);
  memory.goal = "door < 8 MiB";
  memory.verdict = verdictOf(peak.peakKiB < 8 * 1024);

  Row rate;
  rate.measure = "5. Zmodem 20 MB through the door";
  rate.door = fixed(doorRate, 2) + " MB/s";
  rate.anchor = "sz/rz direct " + fixed(directRate, 2) + " MB/s";
  rate.ratio = doorRate / directRate;
  rate.goal = ">= 0.95x direct";
  rate.verdict = verdictOf(rate.ratio >= 0.95);
  return {memory, rate};
}

}  // namespace bench
