#pragma once
// The sender reaches the caller's line only through two pipes that this side copies to and from
// the line. lrzsz's senders end with tcdrain() and then tcflush(TCIOFLUSH) on their output; on a
// pseudo-terminal (a Linux BBS's line, a telnet session) tcdrain returns at once and the flush
// throws away the last bytes still on their way to the caller, Zmodem's closing "OO" among
// them, so that the caller's receiver waits 3 x 10 s for them. On a pipe the flush touches
// nothing, and the relay sends everything and waits for the line to empty before the port goes
// back to the door.

#include <chrono>
#include <string>

namespace quorvine::dsz {

class LineRelay {
 public:
  using Clock = std::chrono::steady_clock;  // CLOCK_MONOTONIC

  // The line's descriptors are switched to non-blocking for the relay and put back afterwards
  // (with "stdio" they are the door's own).
  LineRelay(int lineInput, int lineOutput);
  ~LineRelay();
  LineRelay(const LineRelay&) = delete;
  LineRelay& operator=(const LineRelay&) = delete;

  // The pipe ends that become the sender's standard input and output.
  int senderInput() const { return toSenderRead_; }
  int senderOutput() const { return fromSenderWrite_; }
  // After the fork they are the sender's alone, so that its end shows here as end of file.
  void releaseSenderEnds();

  // Waits until something can be copied, `alsoWatch` (the sender's pidfd) is readable or `until`
  // has passed, and copies what is ready; true when `alsoWatch` is readable.
  bool relayOnce(Clock::time_point until, int alsoWatch);
  // Once the sender has ended: sends the rest of its output, then waits until the line's own
  // queue is empty too, no longer than `deadline` (CTS may hold the line for ever).
  void drain(Clock::time_point deadline);

 private:
  void readLine();
  void writeSender();
  void readSender();
  void writeLine();
  void closeSenderInput();
  void closeSenderOutput();
  bool lineQueueEmpty() const;

  int lineInput_;
  int lineOutput_;
  int lineInputFlags_ = -1;
  int lineOutputFlags_ = -1;
  int toSenderRead_ = -1;
  int toSenderWrite_ = -1;
  int fromSenderRead_ = -1;
  int fromSenderWrite_ = -1;
  bool readingLine_ = true;
  std::string toSender_;
  std::string toLine_;
};

}  // namespace quorvine::dsz
