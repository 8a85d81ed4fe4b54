#pragma once
// The sysop's diagnostics on Linux, and where standard error points. Reports go to the error file
// (ErrorFile, stamped with the node and the caller) and, plain, to standard error while that is
// the sysop's own (a console or a file of the BBS's); a report that reaches neither an error
// file nor a place the sysop reads goes to the system log. When standard error may be
// the caller's line (a BBS that starts the door on its own pseudo-terminal or socket), it is
// pointed away from it at once: at $QUORVINE_ERRORS when set, else at /dev/null until the
// control file names the log directory, then at "quorvine.err" there. Once the caller's port is
// known and its line is not standard error after all, standard error is given back. The
// programs the door starts inherit standard error as it then points, and find the error file
// in $QUORVINE_ERRORS.
//
// A report never blocks: standard error may be a terminal that has stopped reading.

#include <optional>
#include <string>

#include "ErrorFile.h"
#include "FileIdentity.h"
#include "platform/Diagnostics.h"

namespace quorvine {

class PosixDiagnostics : public Diagnostics {
 public:
  // With `mayBeCallerLine`, standard error is pointed away at once.
  explicit PosixDiagnostics(bool mayBeCallerLine);
  ~PosixDiagnostics() override;
  PosixDiagnostics(const PosixDiagnostics&) = delete;
  PosixDiagnostics& operator=(const PosixDiagnostics&) = delete;

  void report(std::string_view line) override;
  void useLogDirectory(std::string_view logDir) override;
  void identifyCall(std::string_view controlFile, std::string_view callerName) override;

  // The caller's port is open (or being opened): standard error is pointed away from its line,
  // or given back when it is not that line.
  void callerLineChosen(bool standardErrorIsCallerLine);
  // Standard error as the door was given it.
  const FileIdentity& givenStandardError() const { return given_; }
  // Standard error points at the error file (or /dev/null) instead of where it was given.
  bool pointedAway() const { return away_; }

 private:
  void pointAway();
  void giveBack();
  void chooseWriter();
  void openErrorFile();
  void writeStandardError(std::string_view line);
  void toSystemLog(std::string_view line);

  FileIdentity given_;
  int givenCopy_ = -1;  // standard error as given, kept while fd 2 points elsewhere
  bool away_ = false;
  std::string errorFile_;  // the error file's path, once known
  // The control file last identified and the node name found for it: a call names its
  // control file once with no caller and again with the caller, and the node stays the same.
  std::optional<std::string> identifiedControlFile_;
  std::string node_;
  bool errorFileIsSysops_ = false;  // named by $QUORVINE_ERRORS, not chosen by the door
  bool errorFileExpected_ = false;  // the sysop named one, or the control file has been read
  std::string errorFileProblem_;    // why the error file cannot be written, for the system log
  ErrorFile errors_;
  int writer_ = -1;            // a non-blocking handle on standard error's file, or -1
  bool writerToOpen_ = false;  // writer_ is opened before the next line
  bool socketWriter_ = false;
  bool terminalWriter_ = false;
};

}  // namespace quorvine
