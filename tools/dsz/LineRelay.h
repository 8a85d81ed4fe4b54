#pragma once
// The sender reaches the caller's line through this relay, which copies between them in one
// thread and never blocks:
//
//   caller's line -> (telnet framing taken out) -> cancel watch -> pseudo-terminal or pipe ->
//   sender's standard input
//   sender's standard output -> pipe -> (telnet framing put in) -> caller's line
//   sender's standard error -> pipe -> SenderReport -> the error file
//
// Why these links: lrzsz's senders end with tcdrain() and tcflush(TCIOFLUSH) on their standard
// input, and on a pseudo-terminal the output half of that flush throws away what the other side
// has not read yet (Zmodem's closing "OO" among them, and the caller's receiver then waits
// 3 x 10 s for it). So their standard input is never the caller's line: for Zmodem it is a
// pseudo-terminal of this program's own (on anything else sz stops to wait for the receiver's
// acknowledgement every 8 KiB, a round trip each time on a telnet connection; where no
// pseudo-terminal can be had, a pipe still works, at that cost), for Xmodem and Ymodem, which
// wait for an answer after every block anyway, a pipe, which answers a little sooner. Every
// input stays this program's, which watches it for the caller's cancel.
//
// On a pseudo-terminal line the sender writes the line itself, through an open of its own, so
// that no byte it sends passes through this program: a pipe and this program's read and write
// cost two more copies of every byte and, for Xmodem and Ymodem, a pass through this program
// for every block. What it has queued when the caller cancels is thrown away in the line's
// queue. On any other line (a telnet connection, which needs the framing put in, or a serial
// device) its output is a pipe sized to the line: large on a socket, about a second's worth on
// a serial line (never under a page, the smallest pipe), since what waits there is thrown away
// when the caller cancels but would otherwise hold the line after an error.

#include <poll.h>
#include <termios.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/TelnetCodec.h"
#include "tools/dsz/CancelWatch.h"
#include "tools/dsz/SenderReport.h"

namespace quorvine::dsz {

class CallerLine;

// The size of the pipe from the sender where it cannot write the line itself: 1 MiB on a fast
// line (a socket), about a second of a slow serial line's time, at least a page.
std::size_t senderPipeBytes(bool slowSerial, std::uint64_t bitsPerSecond);

class LineRelay {
 public:
  using Clock = std::chrono::steady_clock;  // CLOCK_MONOTONIC

  struct Options {
    int cancelRun = CancelWatch::kZmodemRun;
    // Zmodem's sender reads a terminal; Xmodem's and Ymodem's, which wait for an answer after
    // every block anyway, read a pipe, which answers a little sooner.
    bool senderReadsTerminal = true;
    // The speed the sender's terminal shows it (the caller's), when known.
    std::optional<speed_t> senderSpeed;
    // The binary states the door negotiated on a telnet line (telnet::kBinaryVariable), or
    // empty when this program asks itself.
    std::string binaryState;
  };

  LineRelay(CallerLine& line, const Options& options, SenderReport& report);
  ~LineRelay();
  LineRelay(const LineRelay&) = delete;
  LineRelay& operator=(const LineRelay&) = delete;

  // The descriptors that become the sender's standard input, output and error.
  int senderInput() const { return senderTerminal_; }
  int senderOutput() const { return fromSenderWrite_; }
  int senderErrors() const { return errorsWrite_; }
  // After the fork they are the sender's alone, so that its end shows here as end of file.
  void releaseSenderEnds();

  // Bytes for the caller ahead of anything the sender writes, as they are (telnet commands).
  void sendFirst(std::string_view bytes);
  // On a telnet line: asks for binary both ways ahead of the sender's output, unless the
  // caller refused it before.
  void askBinary();
  // The telnet caller refused binary from us: every bare CR of the sender's goes out as CR NUL.
  bool binaryRefused() const;

  // The relay's part of a wait: kWaits slots from `slots` on.
  static constexpr std::size_t kWaits = 5;
  void addWaits(pollfd* slots) const;
  // Copies what the wait found ready.
  void handle(const pollfd* slots);

  // Why the sender's standard input is a pipe after all (no pseudo-terminal to be had), or
  // empty.
  const std::string& note() const { return note_; }

  bool cancelled() const { return cancel_.cancelled(); }
  bool hungUp() const { return hungUp_; }

  // The caller cancelled or hung up: nothing queued for the line goes out any more, and what
  // waits in the line's own queues is thrown away.
  void dropQueued();
  // Bytes for the caller after the sender has been stopped, as they are: the line is written
  // until they are out or `deadline` has passed.
  void sendLast(std::string_view bytes, Clock::time_point deadline);
  // Once the sender has ended: sends the rest of its output, then waits until the line's own
  // queue is empty too, no longer than `deadline` (CTS may hold the line for ever).
  void drain(Clock::time_point deadline);
  // Takes the sender's last messages, until its standard error closes or `deadline` passes.
  void finishMessages(Clock::time_point deadline);

 private:
  void makeSenderInput(const Options& options);
  void makeSenderTerminal(const Options& options);
  void makeOutputPipe(std::size_t pipeBytes);
  void makeErrorPipe();
  void readLine();
  void writeSender();
  void readSender();
  void writeLine();
  void readErrors();
  void closeSenderInput();
  void closeSenderOutput();
  bool lineWaiting() const { return sent_ < toLine_.size(); }
  // One wait on the relay alone, no longer than `until`.
  void waitOnce(Clock::time_point until);

  CallerLine& line_;
  SenderReport& report_;
  CancelWatch cancel_;
  telnet::Negotiation options_;
  telnet::Decoder decoder_;

  int senderMaster_ = -1;    // this side of the sender's terminal
  int senderTerminal_ = -1;  // its standard input
  int fromSenderRead_ = -1;
  int fromSenderWrite_ = -1;
  int errorsRead_ = -1;
  int errorsWrite_ = -1;

  bool readingLine_ = true;
  bool hungUp_ = false;
  std::string toSender_;
  std::string toLine_;  // bytes for the line; those before sent_ have gone
  std::size_t sent_ = 0;
  std::vector<char> buffer_;
  std::string decoded_;
  std::string answers_;
  std::string note_;
};

}  // namespace quorvine::dsz
