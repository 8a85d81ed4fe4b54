#pragma once
// The error file that the door, tape, dsz and quorvine-ctl share: $QUORVINE_ERRORS, appended one
// whole line per write so that the lines of several programs and nodes never interleave, and
// never waited for. Every line carries the local time, the node (its control file) and the
// caller, so a sysop can match it to a call:
//
//   2027-01-04 10:05:19 [/srv/bbs/node1/QUORVINE.CTL] [JOHN Q PUBLIC] tape: TEXT
//
// A field not known yet is "-". The door names the node and the caller in the environment of
// the programs it starts ($QUORVINE_NODE, $QUORVINE_CALLER); control bytes in either become
// visible stand-ins before they reach the environment or a line.

#include <ctime>
#include <string>
#include <string_view>

#include "PosixOwnedFd.h"

namespace quorvine {

inline constexpr const char* kErrorFileVariable = "QUORVINE_ERRORS";
inline constexpr const char* kNodeVariable = "QUORVINE_NODE";
inline constexpr const char* kCallerVariable = "QUORVINE_CALLER";

// One line of the error file, line end included.
std::string errorFileLine(std::string_view text, std::time_t now, std::string_view node,
                          std::string_view caller);
// "[NODE] [CALLER]" of this process's call, from the environment.
std::string callFields();

// The node and the caller of this call, for this process's lines and those of its programs.
void nameNodeForErrorFile(std::string_view controlFile);
void nameCallerForErrorFile(std::string_view callerName);

class ErrorFile {
 public:
  // Who chose the file. The one the door chooses in the log directory must be a regular file
  // with one link, reached through no final symbolic link: anything else there may have been
  // planted. $QUORVINE_ERRORS is the sysop's choice, or one the door has checked so before it
  // named it there, and is taken as it is (a link, a FIFO, a terminal).
  enum class Trust { strict, named };

  // Opens `path` for appending, creating it when missing; false, with the reason in `why`,
  // when it cannot be had or is refused.
  bool open(const std::string& path, Trust trust, std::string* why = nullptr);
  // Opens $QUORVINE_ERRORS as named; false when it is unset or cannot be opened.
  bool openNamed(std::string* why = nullptr);
  void close() { fd_.reset(); }
  bool isOpen() const { return fd_.valid(); }
  const std::string& path() const { return path_; }
  int descriptor() const { return fd_.get(); }

  // One stamped line for `text` (without its line end). Never blocks: false when the file did
  // not take the line whole at once.
  bool write(std::string_view text);

 private:
  OwnedFd fd_;
  std::string path_;
};

}  // namespace quorvine
