// Hostile callers: every byte from 0 to 255 typed at every prompt, then as many seeded random
// byte strings, the same cases on any machine, in shards that each run four calls at a time. Every
// call must end with status 0 and no signal, leave nothing running, restore the console and close
// its log group with well-formed entries; and no command line may ever name a file outside the safe
// set, whatever was typed.

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <iostream>
#include <mutex>
#include <random>
#include <regex>
#include <thread>

#include "tests/e2e/CallerPlay.h"
#include "tests/hardening/Budget.h"
#include "tests/hardening/WatchedCall.h"

namespace hardening {
namespace {

enum class Prompt { continueQuestion, enterPrompt, protocolMenu, fileName, confirmation, transfer };
constexpr int kPromptCount = 6;
const char* const kPromptNames[] = {"continue",  "Enter",        "menu",
                                    "file name", "confirmation", "transfer"};
constexpr int kPool = 4;
constexpr size_t kSweep = 256 * kPromptCount;
constexpr size_t kCases = 2 * kSweep;  // the sweep, then as many random strings
constexpr size_t kShards = 8;
constexpr unsigned kSeed = 20240611;
const char* const kHotKey = "\x1b[21~";

struct HostileCase {
  Prompt prompt;
  std::string input;
  std::string label;
};

// The first 256 * 6 cases sweep every byte over every prompt; the rest are random strings,
// each built from the seed and its own index so that any one of them can be replayed.
HostileCase caseNumber(size_t index) {
  HostileCase c;
  if (index < kSweep) {
    c.prompt = static_cast<Prompt>(index % kPromptCount);
    const char byte = static_cast<char>(index / kPromptCount);
    // In a name the byte stands between letters, so that it is always taken or refused by
    // the editor and the finished name goes on to the name check.
    c.input = c.prompt == Prompt::fileName ? "G" + std::string(1, byte) + "AME.ZIP\rY"
                                           : std::string(1, byte);
    c.label = std::string("byte ") + std::to_string(index / kPromptCount);
  } else {
    std::mt19937 random(kSeed + static_cast<unsigned>(index));
    c.prompt = static_cast<Prompt>(random() % kPromptCount);
    const size_t length = 1 + random() % 24;
    for (size_t i = 0; i < length; ++i) c.input += static_cast<char>(random() & 0xFF);
    if (c.prompt == Prompt::fileName) c.input += "\rY";
    c.label = "random case " + std::to_string(index) + " (seed " + std::to_string(kSeed) + ")";
  }
  c.label += std::string(" at the ") + kPromptNames[static_cast<int>(c.prompt)] +
             " prompt: " + e2e::escapeBytes(c.input);
  return c;
}

void reach(DoorProcess& door, Prompt prompt) {
  door.waitFor(Side::Modem, "Select: ");
  if (prompt == Prompt::continueQuestion) return;
  door.send(Side::Modem, "Y");
  door.waitFor(Side::Modem, "> to continue...");
  if (prompt == Prompt::enterPrompt) return;
  door.send(Side::Modem, "\r");
  door.waitFor(Side::Modem, "Select: ");
  if (prompt == Prompt::protocolMenu) return;
  door.send(Side::Modem, "z");
  door.waitFor(Side::Modem, "download? ");
  if (prompt == Prompt::fileName) return;
  e2e::typeFileName(door, "GAME.ZIP");
  door.waitFor(Side::Modem, ")o}");
  if (prompt == Prompt::confirmation) return;
  door.send(Side::Modem, "Y");
  door.waitFor(Side::Modem, "> to abort...");
}

// Lets the door take one byte at a time: the next is typed once the door has answered the last
// (every answer at these prompts writes something) or has ended.
void awaitAnswer(DoorProcess& door, size_t seenBefore, Seconds patience) {
  auto end = std::chrono::steady_clock::now() + patience;
  while (std::chrono::steady_clock::now() < end) {
    if (door.transcript(Side::Modem).size() > seenBefore || door.exited()) return;
    door.rest(Side::Console);
    poll(nullptr, 0, 2);
  }
}

void typeHostile(DoorProcess& door, const std::string& input) {
  for (char c : input) {
    if (door.exited()) return;
    const size_t seen = door.transcript(Side::Modem).size();
    door.send(Side::Modem, std::string(1, c));
    awaitAnswer(door, seen, Seconds(2));
  }
}

// Wherever the input left the door: F10 ends any prompt, a key ends the not-available wait.
void endTheCall(DoorProcess& door) {
  for (int attempt = 0; attempt < 3 && !door.exited(); ++attempt) {
    door.send(Side::Console, kHotKey);
    door.send(Side::Modem, "#");
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (!door.exited() && std::chrono::steady_clock::now() < end) {
      door.rest(Side::Console);
      poll(nullptr, 0, 5);
    }
  }
}

const std::regex kRestoreLine(R"((.*)tape restore \\([^ ]*) (.*) /v=1 >(nul|/dev/null))");
const std::regex kTransferLine(R"((.*)dsz [12] D handshake both s(z -r|x -c|b -k) (.*))");
const std::regex kSafeName(R"([A-Za-z0-9._+@-]+)");

std::vector<std::string> commandProblems(const DemoNode& node) {
  std::vector<std::string> problems;
  for (const auto& line : node.recordedCommands()) {
    std::smatch parts;
    std::string name, target;
    if (std::regex_match(line, parts, kRestoreLine)) {
      name = parts[2];
      target = parts[3];
    } else if (std::regex_match(line, parts, kTransferLine)) {
      target = parts[3];
      name = target.substr(std::min(target.size(), node.fields.downloadDir.size()));
    } else {
      problems.push_back("an unexpected command line ran: " + e2e::escapeBytes(line));
      continue;
    }
    if (!std::regex_match(name, kSafeName) || name.front() == '-' ||
        target != node.fields.downloadDir + name)
      problems.push_back("a command line names an unsafe file: " + e2e::escapeBytes(line));
  }
  return problems;
}

std::vector<std::string> playHostileCall(const HostileCase& hostile) {
  try {
    DemoNode node;
    node.writeControl();
    node.recordingComspec(/*run=*/false);
    // A copy already in place stands in for the restore, so the transfer prompt is reached.
    e2e::DoorOptions options = watchedOptions(node, false);
    if (std::FILE* copy = std::fopen((node.fields.downloadDir + "GAME.ZIP").c_str(), "w")) {
      std::fputs("restored", copy);
      std::fclose(copy);
    }
    const termios consoleBefore = freshConsoleSettings();
    DoorProcess door(options);
    reach(door, hostile.prompt);
    typeHostile(door, hostile.input);
    endTheCall(door);
    RunChecks checks;
    checks.anyWellFormedEnding = true;
    auto problems = finishRun(node, door, consoleBefore, checks, Seconds(10));
    for (auto& problem : commandProblems(node)) problems.push_back(problem);
    return problems;
  } catch (const std::exception& failure) {
    return {failure.what()};
  }
}

class HostileInput : public ::testing::TestWithParam<size_t> {};

// Shard s plays the cases whose number leaves s over when divided by kShards.
TEST_P(HostileInput, EveryByteAtEveryPromptThenRandomStrings) {
  std::atomic<size_t> next{GetParam()}, calls{0}, bytesTyped{0};
  std::mutex mutex;
  std::vector<std::string> problems;

  auto worker = [&] {
    for (size_t index; (index = next.fetch_add(kShards)) < kCases;) {
      const HostileCase hostile = caseNumber(index);
      auto found = playHostileCall(hostile);
      ++calls;
      bytesTyped += hostile.input.size();
      if (found.empty()) continue;
      std::lock_guard<std::mutex> lock(mutex);
      for (const auto& problem : found) problems.push_back(hostile.label + "\n" + problem);
    }
  };
  std::vector<std::thread> pool;
  for (int i = 0; i < kPool; ++i) pool.emplace_back(worker);
  for (auto& thread : pool) thread.join();

  for (size_t i = 0; i < problems.size() && i < 20; ++i) ADD_FAILURE() << problems[i];
  EXPECT_TRUE(problems.empty()) << problems.size() << " problems in all";
  std::cout << "[ figures  ] hostile calls of shard " << GetParam() << ": " << calls << " ("
            << kPool << " at a time), bytes typed: " << bytesTyped << "\n";
  RecordProperty("hostileCalls", static_cast<int>(calls));
  RecordProperty("hostileBytes", static_cast<int>(bytesTyped));
}

INSTANTIATE_TEST_SUITE_P(Shards, HostileInput, ::testing::Range<size_t>(0, kShards),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           return "Shard" + std::to_string(info.param);
                         });

}  // namespace
}  // namespace hardening
