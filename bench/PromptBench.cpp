// The door waiting at its prompts: how much CPU the wait costs, and how fast a key the prompt
// does not take comes back as its echo, at every prompt of the dialog. Both are set beside a
// small helper on the same kind of pseudo-terminal; echo samples of the door and of the relay
// alternate one by one.

#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <tuple>

#include "bench/Benches.h"
#include "bench/ConsoleDrain.h"
#include "bench/HelperChildren.h"
#include "bench/MasterReader.h"
#include "bench/ProcStats.h"
#include "bench/Spawn.h"
#include "tests/e2e/DemoNode.h"
#include "tests/e2e/Harness.h"

namespace bench {

namespace {

constexpr double kIdleSeconds = 10;
const int kEchoSamples = pairCount(1000);  // per prompt; the 99th percentile is the 10th highest
const std::string kFileName = "REELS.ZIP";
// A key no prompt takes as an answer and every prompt echoes (the name prompt as a character).
const std::string kProbe = "7";

double cpuOrFail(pid_t pid) {
  const auto seconds = cpuSeconds(pid);
  if (!seconds) throw std::runtime_error("cannot read /proc/" + std::to_string(pid) + "/stat");
  return *seconds;
}

// The door and the busy poller over the same 10 s, side by side.
Row idleCpuRow(pid_t door) {
  e2e::Pty pollerLine;
  pollerLine.makeRaw();
  HelperChild poller = startBusyPoller(pollerLine.slavePath(), kIdleSeconds + 2);
  pause(0.2);  // past the poller's start-up
  const double doorBefore = cpuOrFail(door);
  const double pollerBefore = cpuOrFail(poller.pid());
  const auto start = Clock::now();
  pause(kIdleSeconds);
  const double doorCpu = cpuOrFail(door) - doorBefore;
  const double pollerCpu = cpuOrFail(poller.pid()) - pollerBefore;
  const double elapsed = secondsSince(start);
  if (pollerCpu < 0.5 * elapsed)
    throw std::runtime_error("the busy poller got " + fixed(pollerCpu / elapsed * 100, 0) +
                             "% of a core: /proc does not account CPU time here");

  const double doorShare = doorCpu / elapsed;  // of one core
  Row row;
  row.measure = "CPU while \"Select: \" waits 10 s";
  row.door = fixed(doorShare * 100, 2) + "% of a core";
  row.anchor = "busy poll " + fixed(pollerCpu / elapsed * 100, 1) + "%";
  row.ratio = ratioText(doorCpu / pollerCpu);
  row.goal = "door < 1% of a core";
  row.verdict = verdictOf(doorShare < 0.01);
  row.anchorCommand =
      "quorvine_bench --busy-poll SLAVE 12: read(fd, &byte, 1) on O_NONBLOCK in a tight loop, "
      "utime+stime of /proc/PID/stat over the same 10 s";
  return row;
}

struct Prompt {
  std::string name;
  std::string reprompt;  // what ends the door's answer to the probe: the prompt asked again
  std::string undo;      // sent after the probe's echo, to be back where the sample started
  std::string undone;
};

// Microseconds from writing the probe on the master to its echo arriving there.
double echoOnce(MasterReader& line, const Prompt& prompt) {
  const auto sent = Clock::now();
  line.send(kProbe);
  const auto echoed = line.waitFor(kProbe);
  if (!prompt.reprompt.empty()) line.waitFor(prompt.reprompt);
  if (!prompt.undo.empty()) {
    line.send(prompt.undo);
    line.waitFor(prompt.undone);
  }
  return std::chrono::duration<double, std::micro>(echoed - sent).count();
}

std::vector<Row> echoRows(const Prompt& prompt, MasterReader& door, MasterReader& relay) {
  std::vector<double> doorSamples, relaySamples;
  const Prompt relayPrompt;
  for (int i = 0; i < kEchoSamples; ++i) {
    if (i % 2 == 0) {
      doorSamples.push_back(echoOnce(door, prompt));
      relaySamples.push_back(echoOnce(relay, relayPrompt));
    } else {
      relaySamples.push_back(echoOnce(relay, relayPrompt));
      doorSamples.push_back(echoOnce(door, prompt));
    }
  }
  std::vector<Row> rows;
  for (const auto& [name, fraction, goal] :
       {std::tuple{"median", 0.5, 1.2}, std::tuple{"99th pct", 0.99, 1.5}}) {
    const double doorValue = percentile(doorSamples, fraction);
    const double relayValue = percentile(relaySamples, fraction);
    Row row;
    row.measure =
        "Key-to-echo at the " + prompt.name + ", " + name + " of " + std::to_string(kEchoSamples);
    row.door = fixed(doorValue, 0) + " us";
    row.anchor = "relay " + fixed(relayValue, 0) + " us";
    row.ratio = ratioText(doorValue / relayValue);
    row.goal = "<= " + fixed(goal, 1) + "x relay";
    row.verdict = verdictOf(doorValue / relayValue <= goal);
    row.anchorCommand =
        "quorvine_bench --echo-relay SLAVE: poll(), read(), write() on a raw pseudo-terminal; "
        "the same probe key, samples alternating with the door's";
    rows.push_back(row);
  }
  return rows;
}

}  // namespace

std::vector<Row> promptRows() {
  e2e::DemoNode node;
  node.makeTape({{kFileName, e2e::sampleFileBytes(64 * 1024, 5)}});
  node.writeControl();
  e2e::DoorOptions options = node.options();
  options.program = doorProgram();
  // For profiling the prompts: the door under a wrapper (perf record -g -o FILE, say).
  if (const char* wrapper = std::getenv("QUORVINE_BENCH_PROMPT_WRAPPER")) {
    std::istringstream words(wrapper);
    for (std::string word; words >> word;) options.wrapper.push_back(word);
    addNote(std::string("QUORVINE_BENCH_PROMPT_WRAPPER=") + wrapper +
            ": the door ran under a profiler; the prompt rows are no measurement of record");
  }
  e2e::DoorProcess door(options);
  MasterReader line(door.modemPty()->master(), {});
  ConsoleDrain console(door.consolePty()->master());

  e2e::Pty relayLine;
  relayLine.makeRaw();
  HelperChild relayProcess = startEchoRelay(relayLine.slavePath());
  MasterReader relay(relayLine.master(), {});
  relay.send("x");  // the relay is up once its first echo is back
  relay.waitFor("x");

  std::vector<Row> rows;
  line.waitFor("Select: ");
  try {
    rows.push_back(idleCpuRow(door.pid()));
  } catch (const std::exception& error) {
    rows.push_back(failedRow("CPU while a prompt waits 10 s", "door < 1% of a core", error.what()));
  }

  // Each prompt in the order of a call; the keys between them walk the dialog on.
  const std::vector<std::pair<Prompt, std::function<void()>>> prompts = {
      {{"continue question", "Select: ", "", ""},
       [&] {
         line.send("Y");
         line.waitFor("> to continue...");
         line.send("\r");
         line.waitFor("Select: ");
       }},
      {{"protocol menu", "Select: ", "", ""},
       [&] {
         line.send("Z");
         line.waitFor("download? ");
       }},
      {{"name prompt", "", "\b", "\b \b"},
       [&] {
         for (char c : kFileName) {
           line.send(std::string(1, c));
           line.waitFor(std::string(1, c));
         }
         line.send("\r");
         line.waitFor(")o}");
       }},
      {{"confirmation", ")o}", "", ""},
       [&] {
         line.send("Y");
         line.waitFor("> to abort...", 60);
       }},
      {{"transfer prompt", "> to abort...", "", ""}, [] {}},
  };
  std::string failure;  // once the dialog is out of step, the prompts after it fail too
  for (const auto& [prompt, next] : prompts) {
    if (!failure.empty()) {
      rows.push_back(failedRow("Key-to-echo at the " + prompt.name, "<= 1.2x relay", failure));
      continue;
    }
    try {
      for (Row& row : echoRows(prompt, line, relay)) rows.push_back(row);
    } catch (const std::exception& error) {
      failure = error.what();
      rows.push_back(failedRow("Key-to-echo at the " + prompt.name, "<= 1.2x relay", failure));
      continue;
    }
    try {
      next();
    } catch (const std::exception& error) {
      failure = "the dialog stopped after the " + prompt.name + ": " + error.what();
    }
  }
  // F10 on the console ends the call as a sysop would (a profiler around the door then ends
  // cleanly too); a door that does not end is killed with the harness.
  if (::write(door.consolePty()->master(), "\x1b[21~", 5) == 5) {
    try {
      door.waitExit(e2e::Seconds(10));
    } catch (const std::exception&) {
    }
  }
  return rows;
}

}  // namespace bench
