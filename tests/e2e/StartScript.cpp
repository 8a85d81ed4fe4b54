/*
 * Writes a shell script that records the terminal's state on both sides of a door run, and reads
 * those records back for comparison. The constructor only writes the script; before and after have
 * something to read once it has run.
 */
#include "tests/e2e/StartScript.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace e2e {

namespace {

// Expects the two lines note writes; from "flags: 0100002" the label is dropped and 0100002 kept.
// A missing file gives empty fields.
TerminalState readState(const std::string& path) {
  std::ifstream in(path);
  TerminalState state;
  std::getline(in, state.stty);
  std::string flagsLine;
  std::getline(in, flagsLine);
  std::istringstream words(flagsLine);
  std::string label;
  words >> label >> state.flags;
  return state;
}

}  // namespace

StartScript::StartScript(const std::string& dir) : dir_(dir), script_(dir + "/start-door.sh") {
  // The temporary stream closes at the end of this statement, so the script is complete on disk
  // before chmod. The door's exit status is saved at once because the second note would overwrite
  // $?.
  std::ofstream(script_)
      << "#!/bin/sh\n"
         "# Runs the door given as its arguments, noting the terminal around it.\n"
         "note() {\n"
         "  stty -g > \"$1\"\n"
         "  grep '^flags:' /proc/$$/fdinfo/0 >> \"$1\"\n"
         "}\n"
         "note '" +
             dir_ +
             "/terminal.before'\n"
             "\"$@\"\n"
             "status=$?\n"
             "note '" +
             dir_ +
             "/terminal.after'\n"
             "exit $status\n";
  chmod(script_.c_str(), 0755);
}

TerminalState StartScript::before() const {
  return readState(dir_ + "/terminal.before");
}

TerminalState StartScript::after() const {
  return readState(dir_ + "/terminal.after");
}

std::string describe(const TerminalState& state) {
  return "stty " + state.stty + ", flags " + state.flags;
}

}  // namespace e2e
