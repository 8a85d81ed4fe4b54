#include "LogBlock.h"

#include <algorithm>
#include <vector>

#include "include/ErrorNumbers.h"
#include "include/Text.h"

namespace quorvine {

namespace {

constexpr uint64_t kMarkSearchLength = 128;
constexpr char kEndOfFileMark = 26;

// A stretch of the group, by its place in the group.
struct Piece {
  size_t at;
  size_t length;
};

}  // namespace

LogBlock::LogBlock(std::unique_ptr<SharedAppendFile> file, Platform& platform)
    : file_(std::move(file)), platform_(platform) {}

void LogBlock::append(std::string_view bytes) {
  pending_.append(bytes);
}

void LogBlock::appendLater(size_t width, std::function<std::string()> make) {
  later_.push_back({pending_.size(), width, std::move(make)});
  pending_.append(width, ' ');
}

void LogBlock::flush() {
  if (pending_.empty()) return;
  std::string group;
  group.swap(pending_);
  // From the last to the first, so that each keeps its place whatever the width of the others.
  for (auto later = later_.rbegin(); later != later_.rend(); ++later)
    group.replace(later->at, later->width, later->make());
  later_.clear();
  std::string problem;
  bool written = false;
  try {
    if (takeLock(problem)) {
      try {
        written = writeGroup(group, problem);
      } catch (...) {
        file_->unlock();
        throw;
      }
      file_->unlock();
    }
  } catch (const DoorError& failure) {
    problem = failure.detail().empty() ? std::string(failure.what()) : failure.detail();
  }
  if (!written) reportLost(group, problem);
}

bool LogBlock::takeLock(std::string& problem) {
  const Instant deadline = platform_.clock.now() + kLockWait;
  std::optional<Instant> signalDeadline;
  while (!file_->tryLock()) {
    const Instant now = platform_.clock.now();
    // Another door writing its group holds the lock for a moment only; a door told to end
    // still gives it that moment, but no more.
    if (!signalDeadline && platform_.signals.terminationRequested())
      signalDeadline = now + kLockWaitAfterSignal;
    const Instant until = signalDeadline ? std::min(deadline, *signalDeadline) : deadline;
    if (now >= until) {
      problem =
          "lock " + file_->lockPath() + ": held by another program " +
          (signalDeadline ? std::string("when the door was told to end") : std::string("for 10 s"));
      return false;
    }
    platform_.waiter.wait(WaitFor{}, std::min(now + kLockRetry, until));
  }
  return true;
}

bool LogBlock::writeGroup(const std::string& group, std::string& problem) {
  const uint64_t sizeBefore = file_->size();
  std::string overwritten;  // what the group writes over: an end-of-file mark and what follows
  const uint64_t start = endOfFile(sizeBefore, overwritten);
  auto writePiece = [&](Piece piece, std::vector<Piece>& refused) {
    auto bytes = std::string_view(group).substr(piece.at, piece.length);
    auto outcome = file_->writeAt(start + piece.at, bytes);
    if (outcome.taken < piece.length) {
      refused.push_back({piece.at + outcome.taken, piece.length - outcome.taken});
      problem = outcome.refusal;
    }
  };
  // Each block at its own place in the group, so a block refused once can be tried again after
  // the others without moving them.
  std::vector<Piece> refused;
  for (size_t at = 0; at < group.size(); at += kBlockSize)
    writePiece({at, std::min(kBlockSize, group.size() - at)}, refused);
  std::vector<Piece> lost;
  for (auto piece : refused) writePiece(piece, lost);
  if (lost.empty()) {
    ownEnd_ = start + group.size();
    return true;
  }
  // A group stands in the log whole or not at all: a part of it would be a line cut short that
  // the next door's lines go on from. The file is put back as it was (bytes written over need
  // no room the disk does not have), and the whole group is reported.
  ownEnd_.reset();
  try {
    if (file_->size() > sizeBefore) file_->truncate(sizeBefore);
    if (!overwritten.empty()) file_->writeAt(start, overwritten);
  } catch (const DoorError& failure) {
    problem += "; " + failure.detail();
  }
  return false;
}

uint64_t LogBlock::endOfFile(uint64_t size, std::string& overwritten) {
  overwritten.clear();
  if (ownEnd_ && *ownEnd_ == size) return size;
  uint64_t start = size > kMarkSearchLength ? size - kMarkSearchLength : 0;
  auto tail = file_->readAt(start, static_cast<size_t>(size - start));
  auto mark = tail.find(kEndOfFileMark);
  if (mark == std::string::npos) return size;
  overwritten = tail.substr(mark);
  return start + mark;
}

void LogBlock::reportLost(std::string_view lost, const std::string& problem) {
  auto& diagnostics = platform_.diagnostics;
  const std::string path = file_->path();
  diagnostics.report("log " + path + " not written whole: " + problem + "; " +
                     std::to_string(lost.size()) + " bytes of this call's entries lost:");
  // One report per log line, each naming the log, so that the lines of several nodes sharing
  // one error file can be told apart.
  while (!lost.empty()) {
    auto end = lost.find("\r\n");
    auto line = lost.substr(0, end);
    diagnostics.report("lost from " + path + ": " + visibleControlBytes(line));
    lost.remove_prefix(end == std::string_view::npos ? lost.size() : end + 2);
  }
  if (!platform_.console.present()) return;
  try {
    platform_.console.write(std::string(kLostNotice) + "\r\n");
  } catch (const DoorError&) {
    // A console that does not take the notice has the report beside it all the same.
  }
}

}  // namespace quorvine
