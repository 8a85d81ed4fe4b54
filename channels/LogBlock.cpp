#include "LogBlock.h"

#include <algorithm>

namespace quorvine {

namespace {

constexpr uint64_t kMarkSearchLength = 128;
constexpr char kEndOfFileMark = 26;

}  // namespace

LogBlock::LogBlock(std::unique_ptr<SharedAppendFile> file) : file_(std::move(file)) {
  pending_.reserve(kBlockSize);
}

void LogBlock::append(std::string_view bytes) {
  while (!bytes.empty()) {
    size_t room = kBlockSize - pending_.size();
    pending_.append(bytes.substr(0, room));
    bytes.remove_prefix(std::min(room, bytes.size()));
    if (pending_.size() == kBlockSize) flush();
  }
}

void LogBlock::flush() {
  if (pending_.empty()) return;
  std::string block;
  block.swap(pending_);
  pending_.reserve(kBlockSize);
  // A block the disk refused is dropped: trying it again would only fail again.
  write(block);
}

void LogBlock::write(std::string_view block) {
  file_->lock();
  try {
    uint64_t at = endOfFile();
    file_->writeAt(at, block);
    ownEnd_ = at + block.size();
  } catch (...) {
    file_->unlock();
    throw;
  }
  file_->unlock();
}

uint64_t LogBlock::endOfFile() {
  uint64_t size = file_->size();
  if (ownEnd_ && *ownEnd_ == size) return size;
  uint64_t start = size > kMarkSearchLength ? size - kMarkSearchLength : 0;
  auto tail = file_->readAt(start, static_cast<size_t>(size - start));
  auto mark = tail.find(kEndOfFileMark);
  return mark == std::string::npos ? size : start + mark;
}

}  // namespace quorvine
