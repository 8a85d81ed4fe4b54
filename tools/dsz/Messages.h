#pragma once
// Where this program's messages and the sender's go: the error file $QUORVINE_ERRORS when it is
// set (ErrorFile: a regular file with one link, appended one stamped line per write, so that
// lines of several nodes never mix), else standard error. Never the caller's line: a standard error
// that is the caller's line is not written at all. A terminal (or pipe) that has stopped reading
// never holds a transfer: a line it has no room for is dropped.

#include <string>
#include <string_view>

#include "platform/posix/ErrorFile.h"
#include "tools/dsz/DszEnvironment.h"

namespace quorvine::dsz {

class Messages {
 public:
  Messages() = default;
  ~Messages();
  Messages(const Messages&) = delete;
  Messages& operator=(const Messages&) = delete;

  // Opens $QUORVINE_ERRORS (`errorFile`, empty when unset) or takes standard error.
  void open(const std::string& errorFile);
  // Stops writing to standard error when it is the caller's line (the same terminal, socket or
  // pipe).
  void keepOffLine(const LineName& line);

  // "dsz: TEXT" as one line.
  void say(std::string_view text);
  // A line as it is (the sender's own, which name their program).
  void pass(std::string_view line);

 private:
  void useStandardError();
  void writeLine(std::string line);

  int fd_ = 2;
  bool ownsFd_ = false;
  ErrorFile errors_;       // $QUORVINE_ERRORS, each line stamped with the call's node and caller
  bool socket_ = false;    // written with MSG_DONTWAIT
  bool mayStall_ = false;  // a terminal or pipe of blocking writes: only when it has room
};

}  // namespace quorvine::dsz
