/*
 * Turns a byte stream of progress lines into the text of a status line. ProgressLines::feed joins
 * the pieces up to each line feed and has readStandingLine parse the whole line; a good one
 * replaces the standing kept before, so older ones not yet taken are dropped. take hands that
 * standing out once, and standingText words it for the screen.
 */
#include "RestoreProgress.h"

#include <charconv>
#include <vector>

namespace quorvine {

namespace {

// Longer than any line the protocol has: what is longer is noise, whatever follows.
constexpr size_t kLongestLine = 100;
constexpr size_t kWidestStatus = 79;

// The words are views into `line`, so they are valid only as long as its characters are. Blanks at
// either end yield no empty word.
std::vector<std::string_view> wordsOf(std::string_view line) {
  std::vector<std::string_view> words;
  size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    const size_t start = at;
    while (at < line.size() && line[at] != ' ' && line[at] != '\t') ++at;
    if (at > start) words.push_back(line.substr(start, at - start));
  }
  return words;
}

// The whole word must be a decimal number that fits 64 bits: "12x", "-1" and an overflowing count
// all give nothing.
std::optional<uint64_t> countOf(std::string_view word) {
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (error != std::errc() || end != word.data() + word.size()) return std::nullopt;
  return value;
}

// Bytes as MB with one decimal, rounded to the nearest tenth.
std::string megabytes(uint64_t bytes) {
  // Rounding on the remainder cannot overflow, as adding 50,000 first could: 12,150,000 gives 121
  // + 1 tenths, shown as "12.2".
  const uint64_t tenths = bytes / 100'000 + (bytes % 100'000 >= 50'000 ? 1 : 0);
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

}  // namespace

std::optional<RestoreStanding> readStandingLine(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const auto words = wordsOf(line);
  if (words.empty()) return std::nullopt;
  RestoreStanding standing;
  if (words[0] == "done" && words.size() == 1) {
    standing.phase = RestoreStanding::Phase::done;
    return standing;
  }
  if (words[0] == "wait" && words.size() == 2) {
    auto ahead = countOf(words[1]);
    if (!ahead) return std::nullopt;
    standing.ahead = *ahead;
    return standing;
  }
  if (words[0] == "read" && (words.size() == 2 || words.size() == 3)) {
    auto done = countOf(words[1]);
    if (!done) return std::nullopt;
    standing.phase = RestoreStanding::Phase::reading;
    standing.done = *done;
    if (words.size() == 3) {
      auto total = countOf(words[2]);
      if (!total) return std::nullopt;
      // A total of nothing says nothing about how far the restore has got.
      if (*total > 0) standing.total = total;
    }
    return standing;
  }
  return std::nullopt;
}

void ProgressLines::feed(std::string_view bytes) {
  for (char c : bytes) {
    if (c == '\n') {
      // A noise line leaves the newest standing as it was; the end of an overlong one only lets
      // collecting start afresh.
      if (!overlong_)
        if (auto standing = readStandingLine(partial_)) newest_ = standing;
      partial_.clear();
      overlong_ = false;
    } else if (!overlong_) {
      partial_ += c;
      // Bounds the memory a stream without line feeds can take: the 101st character drops the
      // line, and the rest is skipped up to its line feed.
      if (partial_.size() > kLongestLine) {
        overlong_ = true;
        partial_.clear();
      }
    }
  }
}

std::optional<RestoreStanding> ProgressLines::take() {
  auto newest = newest_;
  newest_.reset();
  return newest;
}

std::string standingText(const RestoreStanding& standing) {
  std::string text;
  switch (standing.phase) {
    case RestoreStanding::Phase::waiting:
      text = "Waiting for the tape: " + std::to_string(standing.ahead) +
             (standing.ahead == 1 ? " caller before you" : " callers before you");
      break;
    case RestoreStanding::Phase::reading:
      if (standing.total) {
        const uint64_t total = *standing.total;
        // Capped so that a count past the total shows 100 %, not more. The percentage is cut, not
        // rounded: 12,100,000 of 28,000,000 gives 43.
        const uint64_t done = standing.done < total ? standing.done : total;
        // done * 100 would overflow for totals past 184 PB; such a total is read in hundredths.
        const uint64_t percent =
            total > UINT64_MAX / 100 ? done / (total / 100) : done * 100 / total;
        text = "Restoring: " + std::to_string(percent) + " % (" + megabytes(done) + " of " +
               megabytes(total) + " MB)";
      } else {
        text = "Restoring: " + megabytes(standing.done) + " MB";
      }
      break;
    case RestoreStanding::Phase::done:
      break;
  }
  if (text.size() > kWidestStatus) text.resize(kWidestStatus);
  return text;
}

}  // namespace quorvine
