// The soak: hundreds of calls, one after another on one node and many at once on thirty-two
// nodes that share one log and one tape, each ended at a random point by a random way (the
// caller's hang-up, SIGHUP, SIGTERM, F10, the keyboard timeout, the caller's cancel during the
// transfer, a killed `tape` or `dsz`) or run to its end with a transfer to lrzsz's receivers,
// on a COM2 line with a console and on the stdio line. After every call: status 0, the log group
// whole and closed as the way of ending says, nothing running, no temporary or lock file, the
// device free, every terminal as it was, and every delivered file identical to the tape's.
//
// The calls in a row run in shards, each a node of its own with its own tape and log, so that
// the suite's length is that of one shard and not of all the calls. The calls come from a seed,
// fixed unless QUORVINE_SOAK_SEED=N picks another, and printed at the start of each part, so
// that every run plays the same calls; QUORVINE_SOAK_CALL=I plays only call I of the calls in a
// row, and QUORVINE_SOAK_VERBOSE=1 prints every call as it ends. Each part stops early when its
// time budget is spent (QUORVINE_HARDENING_SECONDS, else 420 s, 150 s sanitized); the figures
// say how many calls it reached.

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "tests/hardening/SoakBudget.h"
#include "tests/hardening/SoakCall.h"
#include "tests/hardening/SoakLog.h"

namespace hardening {
namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

constexpr size_t kCallsInARow = 500;
constexpr size_t kShards = 10;
constexpr size_t kCallsPerShard = kCallsInARow / kShards;
static_assert(kCallsPerShard * kShards == kCallsInARow);
constexpr uint64_t kDefaultSeed = 20270104;
constexpr size_t kCallsOnManyNodes = 200;
constexpr size_t kNodes = 32;
// Problems are counted in full; only the first of them are spelled out.
constexpr size_t kProblemsShown = 40;

// The keyboard timeout's 180 s in 0.18 s, a hang-up's in 0.6 s, where the node has its log to
// itself. Every bounded wait of the door runs on that clock too: with a log that 31 other
// nodes write, the 10 s wait for its lock must stay long in real time (a third of a second),
// or a busy machine makes a door give up on a lock that is only held for a moment.
const FastClocks kOwnLogClocks{"x1000", "x300"};
const FastClocks kSharedLogClocks{"x30", "x30"};

// The run's seed, said first so that a failing run can be played again.
uint64_t soakSeed() {
  const char* text = std::getenv("QUORVINE_SOAK_SEED");
  const uint64_t seed = text ? std::strtoull(text, nullptr, 10) : kDefaultSeed;
  std::cout << "[ soak     ] seed " << seed << " (QUORVINE_SOAK_SEED=" << seed
            << " plays these calls again)" << std::endl;
  return seed;
}

std::optional<size_t> onlyCall() {
  if (const char* text = std::getenv("QUORVINE_SOAK_CALL")) return std::strtoull(text, nullptr, 10);
  return std::nullopt;
}

// QUORVINE_SOAK_VERBOSE=1 prints every call as it ends, with its time and problems.
void trace(const CallPlan& plan, const CallResult& result, Clock::time_point started) {
  if (!std::getenv("QUORVINE_SOAK_VERBOSE")) return;
  char time[32];
  std::snprintf(time, sizeof time, "%.2f s", secondsSince(started));
  std::ostringstream out;
  out << "[ call     ] " << describe(plan) << ": " << time << ", " << result.problems.size()
      << " problems\n";
  std::cout << out.str() << std::flush;
}

std::string callerName(size_t index) {
  char text[32];
  std::snprintf(text, sizeof text, "SOAK CALLER %04zu", index);
  return text;
}

// The figures of one part of the soak and the problems found in it.
class Tally {
 public:
  void add(const CallPlan& plan, const CallResult& result) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++calls_;
    ++ways_[plan.way];
    ++points_[plan.point];
    ++(plan.mode == e2e::LineMode::stdioTerminal ? stdioCalls_ : consoleCalls_);
    if (plan.way == Way::killTape || plan.way == Way::killDsz)
      ++(plan.killSignal == SIGKILL ? killedHard_ : killedSoft_);
    downloads_ += result.downloaded;
    earlyTimeouts_ += result.earlyTimeout;
    tapeFinishedFirst_ += result.tapeFinishedFirst;
    lineLocksSeen_ += result.lineLockSeen;
    for (const auto& problem : result.problems) note(plan, problem);
  }

  void note(const CallPlan& plan, const Problem& problem) {
    ++troubles_[problem.kind];
    if (shown_.size() < kProblemsShown)
      shown_.push_back(describe(plan) + "\n  [" + troubleName(problem.kind) + "] " + problem.text);
  }

  // A problem found after all calls, not in one of them.
  void noteAfterAll(Trouble kind, const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++troubles_[kind];
    if (shown_.size() < kProblemsShown)
      shown_.push_back("after all calls\n  [" + std::string(troubleName(kind)) + "] " + text);
  }

  size_t calls() const { return calls_; }

  void report(const std::string& part, size_t planned, uint64_t seed, double seconds) {
    for (const auto& text : shown_) ADD_FAILURE() << text;
    size_t problems = 0;
    for (const auto& [kind, count] : troubles_) problems += count;
    if (problems > shown_.size())
      ADD_FAILURE() << problems - shown_.size() << " more problems (see the figures)";

    std::ostringstream out;
    char time[32];
    std::snprintf(time, sizeof time, "%.1f", seconds);
    out << "[ figures  ] " << part << ": " << calls_ << " of " << planned << " calls in " << time
        << " s, seed " << seed << (kSanitized ? " (sanitized)" : "") << "\n";
    out << "[ figures  ]   ways of ending:";
    for (int w = 0; w < kWayCount; ++w)
      out << " " << wayName(Way(w)) << " " << ways_[Way(w)] << ",";
    out << "\n[ figures  ]   points:";
    for (int p = 0; p < kPointCount; ++p)
      out << " " << pointName(Point(p)) << " " << points_[Point(p)] << ",";
    out << "\n[ figures  ]   lines: COM2 with console " << consoleCalls_ << ", stdio "
        << stdioCalls_ << "; kills by SIGKILL " << killedHard_ << ", by SIGTERM " << killedSoft_
        << "; whole files delivered " << downloads_ << "; fast clock ran out first "
        << earlyTimeouts_ << "; tape ended before its kill " << tapeFinishedFirst_
        << "; COM2 calls that showed the line's UUCP lock while it was held " << lineLocksSeen_
        << "\n";
    out << "[ figures  ]   left behind or wrong:";
    for (int t = 0; t < kTroubleCount; ++t)
      out << " " << troubleName(Trouble(t)) << " " << troubles_[Trouble(t)] << ",";
    out << "\n";
    std::cout << out.str() << std::flush;
    ::testing::Test::RecordProperty("calls", static_cast<int>(calls_));
    ::testing::Test::RecordProperty("problems", static_cast<int>(problems));
    if (!kSanitized && calls_ < planned && !std::getenv("QUORVINE_HARDENING_SECONDS") &&
        !onlyCall())
      std::cout << "[ figures  ]   NOTE: the time budget ran out before all " << planned
                << " calls\n";
  }

 private:
  std::mutex mutex_;
  size_t calls_ = 0, consoleCalls_ = 0, stdioCalls_ = 0, killedHard_ = 0, killedSoft_ = 0;
  size_t downloads_ = 0, earlyTimeouts_ = 0, tapeFinishedFirst_ = 0, lineLocksSeen_ = 0;
  std::map<Way, size_t> ways_;
  std::map<Point, size_t> points_;
  std::map<Trouble, size_t> troubles_;
  std::vector<std::string> shown_;
};

// The log as a whole after all calls: whole groups only, one for each call, closed as its way
// of ending says.
void checkWholeLog(const std::string& text, const std::vector<std::optional<CallResult>>& results,
                   Tally& tally) {
  ReadLog read = readLogGroups(text);
  for (const auto& problem : read.problems) tally.noteAfterAll(Trouble::log, problem);
  std::map<std::string, std::vector<const LogGroup*>> byCaller;
  for (const auto& group : read.groups) byCaller[group.caller].push_back(&group);
  size_t played = 0;
  for (const auto& result : results) {
    if (!result) continue;
    ++played;
    auto found = byCaller.find(result->caller);
    if (found == byCaller.end() || found->second.size() != 1) {
      tally.noteAfterAll(Trouble::log,
                         "caller " + result->caller + " has " +
                             std::to_string(found == byCaller.end() ? 0 : found->second.size()) +
                             " groups");
      continue;
    }
    if (result->allowedEndings.empty()) continue;  // its call's own check has told why
    bool fits = false;
    for (const auto& ending : result->allowedEndings)
      fits = fits || endsAs(*found->second[0], ending);
    if (!fits)
      tally.noteAfterAll(Trouble::log, "the group of " + result->caller +
                                           " ends otherwise: " + describeGroup(*found->second[0]));
  }
  if (read.groups.size() != played)
    tally.noteAfterAll(Trouble::log, std::to_string(read.groups.size()) + " groups for " +
                                         std::to_string(played) + " calls");
}

class CallsInARow : public ::testing::TestWithParam<size_t> {};

// Shard s plays calls s * kCallsPerShard onwards, one after another on one node.
TEST_P(CallsInARow, OnOneNode) {
  const size_t first = GetParam() * kCallsPerShard;
  const size_t end = first + kCallsPerShard;
  if (onlyCall() && (*onlyCall() < first || *onlyCall() >= end)) GTEST_SKIP();
  const uint64_t seed = soakSeed();
  e2e::DemoNode archive;
  const SoakTape tape = makeSoakTape(archive, static_cast<unsigned>(seed));
  const std::set<std::string> archiveBaseline = entriesBelow(archive.dir());
  SoakNode node(tape, "");
  const auto budget = soakBudget();
  const auto start = Clock::now();
  Tally tally;
  std::vector<std::optional<CallResult>> results(kCallsPerShard);
  for (size_t i = first; i < end && Clock::now() - start < budget; ++i) {
    if (onlyCall() && *onlyCall() != i) continue;
    const CallPlan plan = planCall(seed, i, tape.layout, kOwnLogClocks);
    const auto started = Clock::now();
    CallResult result = playSoakCall(node, tape, plan, callerName(i), /*ownLog=*/true);
    trace(plan, result, started);
    for (const auto& leftover : tapeLeftovers(archive, tape, archiveBaseline))
      result.problems.push_back({Trouble::file, leftover});
    tally.add(plan, result);
    results[i - first] = std::move(result);
  }
  checkWholeLog(e2e::readFile(node.logPath()), results, tally);
  tally.report(
      "calls " + std::to_string(first) + " to " + std::to_string(end - 1) + " in a row on one node",
      onlyCall() ? 1 : kCallsPerShard, seed, secondsSince(start));
}

INSTANTIATE_TEST_SUITE_P(Soak, CallsInARow, ::testing::Range<size_t>(0, kShards),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           return "Calls" + std::to_string(info.param * kCallsPerShard) + "To" +
                                  std::to_string((info.param + 1) * kCallsPerShard - 1);
                         });

TEST(Soak, TwoHundredCallsOnThirtyTwoNodesAtOnce) {
  const uint64_t seed = soakSeed();
  // Holds the tape and the log of all nodes.
  e2e::DemoNode archive;
  const SoakTape tape = makeSoakTape(archive, static_cast<unsigned>(seed));
  const std::set<std::string> archiveBaseline = entriesBelow(archive.dir());
  std::vector<std::unique_ptr<SoakNode>> nodes;
  for (size_t n = 0; n < kNodes; ++n)
    nodes.push_back(std::make_unique<SoakNode>(tape, archive.fields.logDir));

  const auto budget = soakBudget();
  const auto start = Clock::now();
  Tally tally;
  std::vector<std::optional<CallResult>> results(kCallsOnManyNodes);
  std::atomic<size_t> next{0};
  auto playNode = [&](SoakNode& node) {
    for (;;) {
      const size_t i = next++;
      if (i >= kCallsOnManyNodes || Clock::now() - start >= budget) return;
      // Another stream of calls than the calls in a row, from the same seed.
      const CallPlan plan = planCall(seed + 1, i, tape.layout, kSharedLogClocks);
      const auto started = Clock::now();
      CallResult result = playSoakCall(node, tape, plan, callerName(i), /*ownLog=*/false);
      trace(plan, result, started);
      tally.add(plan, result);
      results[i] = std::move(result);
    }
  };
  std::vector<std::thread> threads;
  for (auto& node : nodes) threads.emplace_back(playNode, std::ref(*node));
  for (auto& thread : threads) thread.join();

  for (const auto& leftover : tapeLeftovers(archive, tape, archiveBaseline))
    tally.noteAfterAll(Trouble::file, leftover);
  checkWholeLog(e2e::readFile(archive.fields.logDir + "quorvine.log"), results, tally);
  tally.report(std::to_string(kNodes) + " nodes at once", kCallsOnManyNodes, seed,
               secondsSince(start));
}

}  // namespace
}  // namespace hardening
