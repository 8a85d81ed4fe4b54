#pragma once
// The caller's cancel, recognised in what the caller's receiver sends back: a run of CAN bytes
// (24). A Zmodem receiver aborts with at least five (lrzsz's and most others send eight or ten);
// an Xmodem or Ymodem receiver with two. lrzsz's senders take long to notice either (60 s in a
// Zmodem stream), so this side ends the sender itself.
//
// Five CANs never occur in a Zmodem receiver's frames (CAN is ZDLE, the escape, and one never
// follows another), nor two in Xmodem's and Ymodem's one-byte answers.

#include <string_view>

namespace quorvine::dsz {

class CancelWatch {
 public:
  static constexpr int kZmodemRun = 5;
  static constexpr int kXmodemRun = 2;

  explicit CancelWatch(int run) : needed_(run) {}

  // Looks at the caller's next bytes; true once a whole cancel run has been seen.
  bool take(std::string_view bytes);
  bool cancelled() const { return seen_ >= needed_; }

 private:
  int needed_;
  int seen_ = 0;  // CAN bytes in a row so far
};

}  // namespace quorvine::dsz
