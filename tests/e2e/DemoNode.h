#pragma once
// One BBS node laid out on disk for a door run: a fresh temporary directory with the control
// file, a caller-data file, the log and download directories, the adapters' directory and,
// when asked for, a tape archive and a command interpreter that records what it is given.

#include <map>
#include <string>
#include <vector>

#include "tests/e2e/Harness.h"
#include "tests/support/ControlFields.h"

namespace e2e {

using testsupport::ControlFields;

class DemoNode {
 public:
  DemoNode();   // a fresh directory with logs/ and downloads/; a WILDCAT caller by default
  ~DemoNode();  // removes the directory (kept when QUORVINE_E2E_KEEP is set)
  DemoNode(const DemoNode&) = delete;
  DemoNode& operator=(const DemoNode&) = delete;

  const std::string& dir() const { return dir_; }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  ControlFields fields;

  // Writes the control file from `fields` (in the node directory unless `name` has a slash).
  std::string writeControl(const std::string& name = "quorvine.ctl") const;

  // Caller-data files at fields.callerDataPath.
  void writeWildcatCaller(const std::string& name, const std::string& speed, bool ansi) const;
  void writeRbbsCaller(const std::string& first, const std::string& last,
                       const std::string& speedLine, bool ansi) const;
  void writeOpusCaller(const std::string& name, int speed, int screenModeWord) const;

  // The activity log's bytes, and its lines split at CR LF (no line end kept).
  std::string log() const;
  std::vector<std::string> logLines() const;

  // A tape archive (GNU tar) holding the members, named as the door's $TAPE; returns its path.
  std::string makeTape(const std::map<std::string, std::string>& members);

  // A command interpreter for $COMSPEC that appends each command line it is given to a file
  // and, with `run`, then runs it with /bin/sh. Returns the script's path.
  std::string recordingComspec(bool run);
  std::vector<std::string> recordedCommands() const;

  // Options for a door run in the node directory, with $COMSPEC and $TAPE when set up.
  DoorOptions options() const;

 private:
  std::string dir_;
  std::string comspec_;
  std::string tape_;
};

// Text split at CR LF, the line ends of the log and the console; no line end is kept.
std::vector<std::string> crlfLines(const std::string& text);

// A file's bytes that do not happen to be a multiple of 128 or printable text.
std::string sampleFileBytes(size_t size, unsigned seed);

}  // namespace e2e
