// A door waiting at its first question: how much CPU the wait costs, and how fast a wrong key
// comes back as its echo. Both are set beside a helper on the same kind of pseudo-terminal.

#include <stdexcept>

#include "bench/Benches.h"
#include "bench/HelperChildren.h"
#include "bench/MasterReader.h"
#include "bench/ProcStats.h"
#include "bench/Spawn.h"
#include "tests/e2e/DemoNode.h"
#include "tests/e2e/Harness.h"

namespace bench {

namespace {

constexpr double kIdleSeconds = 10;
constexpr int kEchoSamples = 300;

double cpuOrFail(pid_t pid) {
  const auto seconds = cpuSeconds(pid);
  if (!seconds) throw std::runtime_error("no /proc/" + std::to_string(pid) + "/stat");
  return *seconds;
}

// The door and the busy poller over the same 10 s, side by side.
Row idleCpuRow(e2e::DoorProcess& door) {
  e2e::Pty pollerLine;
  pollerLine.makeRaw();
  HelperChild poller = startBusyPoller(pollerLine.slavePath(), kIdleSeconds + 2);
  pause(0.2);  // past the poller's start-up
  const double doorBefore = cpuOrFail(door.pid());
  const double pollerBefore = cpuOrFail(poller.pid());
  const auto start = Clock::now();
  pause(kIdleSeconds);
  const double doorCpu = cpuOrFail(door.pid()) - doorBefore;
  const double pollerCpu = cpuOrFail(poller.pid()) - pollerBefore;
  const double elapsed = secondsSince(start);

  const double doorShare = doorCpu / elapsed;  // of one core
  Row row;
  row.measure = "1. CPU while \"Select: \" waits 10 s";
  row.door = fixed(doorShare * 100, 2) + "% of a core";
  row.anchor = "busy poll " + fixed(pollerCpu / elapsed * 100, 1) + "%";
  row.ratio = pollerCpu > 0 ? doorCpu / pollerCpu : 0;
  row.goal = "door < 1% of a core";
  row.verdict = verdictOf(doorShare < 0.01);
  return row;
}

// Microseconds from writing "x" on the master to the echoed "x" arriving there.
std::vector<double> echoLatencies(MasterReader& line, std::string_view reprompt) {
  std::vector<double> samples;
  for (int i = 0; i < kEchoSamples; ++i) {
    const auto sent = Clock::now();
    line.send("x");
    const auto echoed = line.waitFor("x");
    samples.push_back(std::chrono::duration<double, std::micro>(echoed - sent).count());
    if (!reprompt.empty()) line.waitFor(reprompt);
  }
  return samples;
}

std::vector<Row> echoRows(e2e::DoorProcess& door) {
  // The door is at the continue question: a wrong key is echoed and the question asked again.
  MasterReader doorLine(door.modemPty()->master(), {door.consolePty()->master()});
  const std::vector<double> doorSamples = echoLatencies(doorLine, "Select: ");

  e2e::Pty relayLine;
  relayLine.makeRaw();
  HelperChild relay = startEchoRelay(relayLine.slavePath());
  MasterReader relayReader(relayLine.master(), {});
  relayReader.send("x");  // the relay is up once its first echo is back
  relayReader.waitFor("x");
  const std::vector<double> relaySamples = echoLatencies(relayReader, "");

  std::vector<Row> rows;
  for (const auto& [name, fraction] : {std::pair{"median", 0.5}, std::pair{"99th pct", 0.99}}) {
    const double doorValue = percentile(doorSamples, fraction);
    const double relayValue = percentile(relaySamples, fraction);
    Row row;
    row.measure =
        std::string("2. Key-to-echo latency, ") + name + " of " + std::to_string(kEchoSamples);
    row.door = fixed(doorValue, 0) + " us";
    row.anchor = "poll() relay " + fixed(relayValue, 0) + " us";
    row.ratio = doorValue / relayValue;
    row.goal = "<= 1.5x relay";
    row.verdict = verdictOf(row.ratio <= 1.5);
    rows.push_back(row);
  }
  return rows;
}

}  // namespace

std::vector<Row> promptRows() {
  e2e::DemoNode node;
  node.writeControl();
  e2e::DoorProcess door(node.options());
  door.waitFor(e2e::Side::Modem, "Select: ");
  door.waitFor(e2e::Side::Console, "Select: ");

  std::vector<Row> rows;
  try {
    rows.push_back(idleCpuRow(door));
  } catch (const std::exception& error) {
    rows.push_back(
        failedRow("1. CPU while a prompt waits 10 s", "door < 1% of a core", error.what()));
  }
  try {
    for (Row& row : echoRows(door)) rows.push_back(row);
  } catch (const std::exception& error) {
    rows.push_back(failedRow("2. Key-to-echo latency", "<= 1.5x relay", error.what()));
  }
  return rows;
}

}  // namespace bench
