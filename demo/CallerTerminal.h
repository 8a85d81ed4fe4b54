#pragma once
// The caller's terminal in the demo, at the far end of the caller's line: on a pseudo-terminal
// master, a terminal program that shows what arrives, answers the door's prompts when told to, and
// runs lrzsz's receiver when the caller has started a download.

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace quorvine::demo {

struct Answer {
  std::string prompt;  // what the door shows last before it waits
  std::string reply;   // what the caller types then
};

class CallerTerminal {
 public:
  // `master` is the pseudo-terminal master whose slave is the door's COM2.
  CallerTerminal(int master, std::string receiveDir);

  // Answers prompts in order as they appear; without answers the caller only watches.
  void answerWith(std::vector<Answer> answers) { answers_ = std::move(answers); }
  // Everything shown on the caller's screen outside the transfer itself goes here too.
  void showOn(std::function<void(const std::string&)> screen) { screen_ = std::move(screen); }

  // Runs until `doorRunning` says the door has ended (and its last bytes are read) or the
  // deadline (seconds) passes. Returns false on the deadline.
  bool run(const std::function<bool()>& doorRunning, int seconds);

  const std::string& transcript() const { return transcript_; }
  const std::string& receivedName() const { return fileName_; }
  char protocol() const { return protocol_; }

 private:
  void takeScreenBytes(const std::string& bytes);
  void answerPrompts();
  void receiveFile(const std::function<bool()>& doorRunning, long long deadlineMs);
  void send(const std::string& bytes);
  void typeNextKey();

  int master_;
  std::string receiveDir_;
  std::vector<Answer> answers_;
  size_t nextAnswer_ = 0;
  size_t searchFrom_ = 0;
  std::function<void(const std::string&)> screen_;
  std::string transcript_;
  char protocol_ = 0;     // z, x or y, as the caller chose it
  std::string fileName_;  // the name the caller typed
  bool startTransfer_ = false;
  std::string typing_;  // the reply being typed, one key at a time
  long long lastKeyMs_ = 0;
};

}  // namespace quorvine::demo
