// The restore's status line in a whole call, the tape software's side played by a stand-in
// that writes the progress lines: with QUORVINE_PROGRESS=yes the caller sees the waiting line
// and then rising percentages, and the call goes on byte for byte as without it; without it,
// the Working screen is exactly as always, and the tape gets no progress descriptor.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "tests/e2e/CallerPlay.h"
#include "tests/e2e/DemoNode.h"
#include "tests/e2e/ExpectedScreens.h"
#include "tests/e2e/Harness.h"

namespace e2e {
namespace {

// Queued behind two restores, then reading 28 MB, a line about every 0.4 s; noise and a line
// cut short among them. It notes whether it was given a descriptor at all.
constexpr const char* kReportingTape =
    "#!/bin/sh\n"
    "echo \"${QUORVINE_PROGRESS_FD:-none}\" > \"$(dirname \"$3\")/../progress-fd\"\n"
    "say() { if [ -n \"$QUORVINE_PROGRESS_FD\" ]; then printf \"$1\" >> "
    "\"/dev/fd/$QUORVINE_PROGRESS_FD\"; fi; }\n"
    "say 'wait 2\\n'; sleep 1.2; say 'tape: noise\\n'; say 'wait 1\\n'; sleep 1.2\n"
    "for n in 0 4 8 12 16 20 24 28; do say \"read ${n}000000 28000000\\n\"; sleep 0.4; done\n"
    "say 'read 28'; say 'done\\n'\n"
    "cp \"$(dirname \"$3\")/../source/GAME.ZIP\" \"$3\"\n";

struct Call {
  explicit Call(bool progress) {
    std::filesystem::create_directory(node.path("standin"));
    std::filesystem::create_directory(node.path("source"));
    std::ofstream(node.path("source/GAME.ZIP")) << "the game";
    std::ofstream(node.path("standin/tape")) << kReportingTape;
    chmod(node.path("standin/tape").c_str(), 0755);
    node.fields.tapeDir = node.path("standin/");
    node.writeControl();
    DoorOptions options = node.options();
    if (progress) options.env.push_back({"QUORVINE_PROGRESS", "yes"});
    door = std::make_unique<DoorProcess>(options);
    playToTransferPrompt(*door, "z", "GAME.ZIP", Seconds(30));
  }

  std::string descriptorGiven() const {
    std::ifstream in(node.path("progress-fd"));
    std::string word;
    in >> word;
    return word;
  }

  DemoNode node;
  std::unique_ptr<DoorProcess> door;
};

// The caller's screen up to the transfer prompt, before any answer to it.
std::string expectedToTransferPrompt(const std::string& modemBytes) {
  DualScreen expected;
  dialogToTransfer(expected, rightsNoticeIn(modemBytes), "z", "GAME.ZIP");
  std::string bytes = expected.modem.bytes();
  const std::string answer = "C\r";
  if (bytes.ends_with(answer)) bytes.resize(bytes.size() - answer.size());
  return bytes;
}

TEST(RestoreProgress, WithoutItTheWorkingScreenIsUnchangedAndNoDescriptorIsGiven) {
  Call call(false);
  const std::string modem = call.door->transcript(Side::Modem);
  EXPECT_EQ(escapeBytes(modem), escapeBytes(expectedToTransferPrompt(modem)));
  EXPECT_EQ(call.descriptorGiven(), "none");
  call.door->send(Side::Modem, "Q");
  EXPECT_EQ(call.door->waitExit(), 0);
}

TEST(RestoreProgress, ShowsTheQueueThenRisingPercentagesAndLeavesTheRestAsWithout) {
  Call call(true);
  const std::string modem = call.door->transcript(Side::Modem);
  EXPECT_NE(call.descriptorGiven(), "none");

  // The status line's bytes: each rewrite starts with CR, and the last is the clearing one.
  const size_t start = modem.find("\rWaiting for the tape: 2 callers before you");
  ASSERT_NE(start, std::string::npos) << escapeBytes(modem);
  const std::regex clearing("\r +\r");
  std::smatch cleared;
  const std::string after = modem.substr(start);
  ASSERT_TRUE(std::regex_search(after, cleared, clearing));
  const size_t end = start + static_cast<size_t>(cleared.position(0) + cleared.length(0));
  const std::string status = modem.substr(start, end - start);

  const std::regex piece(
      "(Waiting for the tape: [0-9]+ callers? before you|Restoring: [0-9]+ % "
      "\\([0-9]+\\.[0-9] of 28\\.0 MB\\))? *");
  std::vector<int> percentages;
  size_t firstRestoring = std::string::npos;
  size_t at = 0;
  while (at < status.size()) {
    ASSERT_EQ(status[at], '\r');
    const size_t next = std::min(status.find('\r', at + 1), status.size());
    const std::string text = status.substr(at + 1, next - at - 1);
    EXPECT_TRUE(std::regex_match(text, piece)) << escapeBytes(text);
    EXPECT_LE(text.size(), 79u);
    if (text.starts_with("Restoring: ")) {
      if (firstRestoring == std::string::npos) firstRestoring = at;
      percentages.push_back(std::stoi(text.substr(11)));
    }
    at = next;
  }
  EXPECT_LT(status.find("1 caller before you"), firstRestoring) << escapeBytes(status);
  ASSERT_GE(percentages.size(), 2u) << escapeBytes(status);
  EXPECT_TRUE(std::is_sorted(percentages.begin(), percentages.end())) << escapeBytes(status);
  EXPECT_LT(percentages.front(), percentages.back());

  // Without the status line, the call is the one without progress, to the transfer prompt.
  const std::string without = modem.substr(0, start) + modem.substr(end);
  EXPECT_EQ(escapeBytes(without), escapeBytes(expectedToTransferPrompt(without)));
  call.door->send(Side::Modem, "Q");
  EXPECT_EQ(call.door->waitExit(), 0);
}

}  // namespace
}  // namespace e2e
