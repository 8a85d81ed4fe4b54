#pragma once
// Where the door tells the sysop what it cannot show on a screen: the file or device the path
// and the system's reason of a failure, a log block the disk refused. Every line goes to the
// error file, with the time, the node and the caller; the sysop's terminal (standard error when
// it is not the caller's line) is told as well. The error file is $QUORVINE_ERRORS when set,
// else "quorvine.err" in the log directory once the control file has named it. A line that no
// error file takes where the sysop would look for one goes to the system log.

#include <string_view>

namespace quorvine {

class Diagnostics {
 public:
  virtual ~Diagnostics() = default;
  // One line for the sysop, without its line end ("open /srv/bbs/QUORVINE.CTL: No such file or
  // directory"). Never blocks and never fails: a report that cannot be written is dropped.
  virtual void report(std::string_view line) = 0;
  // The control file's logDir (a DOS-like prefix, as the log's own path is built from it): the
  // error file is "quorvine.err" there unless $QUORVINE_ERRORS names one. The programs the door
  // starts find the error file's path in their $QUORVINE_ERRORS.
  virtual void useLogDirectory(std::string_view logDir) = 0;
  // The node (its control file, as a DOS-like name) and the caller's name, as far as they are
  // known: every later line carries them, the programs' lines too.
  virtual void identifyCall(std::string_view controlFile, std::string_view callerName) = 0;
};

}  // namespace quorvine
