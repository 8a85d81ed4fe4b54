#pragma once
// Where the door tells the sysop what it cannot show on a screen: the file or device the path
// and the system's reason of a failure, a log block the disk refused. That is the door's
// standard error, or the error file when standard error is the caller's line (a BBS that runs
// the door on its own pseudo-terminal), since nothing but the door's protocol may reach the
// caller. The error file is $QUORVINE_ERRORS when set, else "quorvine.err" in the log directory
// once the control file has named it; before that such lines are dropped.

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
};

}  // namespace quorvine
