#pragma once
// A fixed-size byte queue, oldest byte first: the serial port's receive and transmit queues.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace quorvine {

class RingQueue {
 public:
  RingQueue() = default;
  // Throws std::bad_alloc when the storage cannot be had.
  explicit RingQueue(size_t capacity) : bytes_(capacity) {}

  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  bool full() const { return count_ == bytes_.size(); }

  void push(uint8_t byte) {
    bytes_[(head_ + count_) % bytes_.size()] = byte;
    ++count_;
  }
  uint8_t pop() {
    uint8_t byte = bytes_[head_];
    drop(1);
    return byte;
  }
  // The oldest bytes that lie in one piece in the storage (all of them unless they wrap).
  std::string_view frontPiece() const {
    if (count_ == 0) return {};
    size_t piece = std::min(count_, bytes_.size() - head_);
    return {reinterpret_cast<const char*>(bytes_.data()) + head_, piece};
  }
  void drop(size_t count) {
    head_ = (head_ + count) % bytes_.size();
    count_ -= count;
  }

 private:
  std::vector<uint8_t> bytes_;
  size_t head_ = 0;
  size_t count_ = 0;
};

}  // namespace quorvine
