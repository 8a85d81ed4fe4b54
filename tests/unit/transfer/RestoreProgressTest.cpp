// The tape's progress lines as the door reads them, and the status line made of them.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "transfer/RestoreProgress.h"

namespace quorvine {
namespace {

using Phase = RestoreStanding::Phase;

// The byte count stays 0 and the total unset, since a wait line tells neither.
RestoreStanding waiting(uint64_t ahead) {
  return {Phase::waiting, ahead, 0, std::nullopt};
}
// Without a total there is nothing to take a percentage of, so the status text falls back to the
// megabytes read.
RestoreStanding reading(uint64_t done, std::optional<uint64_t> total = std::nullopt) {
  return {Phase::reading, 0, done, total};
}

TEST(ProgressLine, ReadsTheThreeFormsAndTakesAnythingElseForNoise) {
  const struct {
    const char* line;
    std::optional<RestoreStanding> read;
  } cases[] = {
      {"wait 2", waiting(2)},
      {"wait 0", waiting(0)},
      {"read 12100000 28000000", reading(12'100'000, 28'000'000)},
      {"read 12100000", reading(12'100'000)},
      {"read 5 0", reading(5)},  // a total of nothing is no total
      {"read 12100000 28000000\r", reading(12'100'000, 28'000'000)},
      {"done", RestoreStanding{Phase::done, 0, 0, std::nullopt}},
      {"", std::nullopt},
      {"wait", std::nullopt},
      {"wait -1", std::nullopt},
      {"wait 2x", std::nullopt},
      {"wait 2 3", std::nullopt},
      {"read", std::nullopt},
      {"read 1 2 3", std::nullopt},
      {"read 99999999999999999999999", std::nullopt},
      {"done now", std::nullopt},
      {"WAIT 2", std::nullopt},
      {"tape: restored GAME.ZIP", std::nullopt},
  };
  // The whole line has to fit a form: a word too many, a sign or a letter after the digits makes
  // it noise. A number too big for 64 bits is noise as well, not a clamped value; only a closing
  // carriage return is forgiven.
  for (const auto& c : cases) EXPECT_EQ(readStandingLine(c.line), c.read) << c.line;
}

TEST(ProgressLines, OnlyWholeLinesCountAndTheNewestWins) {
  ProgressLines lines;
  // The piece ends inside a line. "wait 3" is complete and counts, while "wai" has to be kept
  // until the next piece brings "t 1" and its line feed.
  lines.feed("wait 3\nwai");
  EXPECT_EQ(lines.take(), waiting(3));
  EXPECT_EQ(lines.take(), std::nullopt) << "taken once";
  lines.feed("t 1\nread 10 ");
  EXPECT_EQ(lines.take(), waiting(1)) << "a line cut across two pieces";
  lines.feed("20\ngarbage\n");
  EXPECT_EQ(lines.take(), reading(10, 20)) << "noise after a line does not hide it";
  // No line feed parts the 5000 characters from "read 1 2", so those words are the tail of the
  // overlong line and must not be read as a line of their own. Its line feed ends the noise, and
  // the next line counts again.
  lines.feed(std::string(5000, 'x') + "read 1 2\n");
  EXPECT_EQ(lines.take(), std::nullopt) << "an endless line is noise to its end";
  lines.feed("read 3 4\n");
  EXPECT_EQ(lines.take(), reading(3, 4));
}

TEST(StatusText, SaysWhereTheCallerStands) {
  const struct {
    RestoreStanding standing;
    const char* text;
  } cases[] = {
      {waiting(2), "Waiting for the tape: 2 callers before you"},
      {waiting(1), "Waiting for the tape: 1 caller before you"},
      {waiting(0), "Waiting for the tape: 0 callers before you"},
      {reading(12'100'000, 28'000'000), "Restoring: 43 % (12.1 of 28.0 MB)"},
      {reading(0, 28'000'000), "Restoring: 0 % (0.0 of 28.0 MB)"},
      {reading(28'000'000, 28'000'000), "Restoring: 100 % (28.0 of 28.0 MB)"},
      {reading(30'000'000, 28'000'000), "Restoring: 100 % (28.0 of 28.0 MB)"},
      {reading(12'149'999), "Restoring: 12.1 MB"},
      {reading(12'150'000), "Restoring: 12.2 MB"},
      {reading(999), "Restoring: 0.0 MB"},
      {RestoreStanding{Phase::done, 0, 0, std::nullopt}, ""},
  };
  // A megabyte is 1,000,000 bytes, rounded to the nearest tenth: 12,149,999 gives 12.1 and
  // 12,150,000 gives 12.2. More bytes than the total are shown as the total, so 30 of 28 million
  // reads 100 % and 28.0.
  for (const auto& c : cases) EXPECT_EQ(standingText(c.standing), c.text) << c.text;
}

TEST(StatusText, NeverPassesColumn79) {
  for (const auto& standing : {waiting(UINT64_MAX), reading(UINT64_MAX, UINT64_MAX),
                               reading(UINT64_MAX / 3, UINT64_MAX), reading(UINT64_MAX)})
    EXPECT_LE(standingText(standing).size(), 79u) << standingText(standing);
  // Multiplying so large a count by 100 in 64 bits would wrap round and give a wrong percentage.
  // The 14 characters compared are "Restoring: " and "50 ".
  EXPECT_EQ(standingText(reading(UINT64_MAX / 2, UINT64_MAX)).substr(0, 14), "Restoring: 50 ");
}

}  // namespace
}  // namespace quorvine
