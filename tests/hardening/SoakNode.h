#pragma once
// A node of the soak and the tape all its calls restore from. The node's directory holds, besides
// what every end-to-end node has, the caller's download directory, the UUCP lock directory
// ($QUORVINE_LOCK_DIR) and the temporary directory ($TMPDIR) of its calls, so that whatever a
// call leaves behind is found in one place.

#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e/DemoNode.h"
#include "tests/hardening/SoakPlan.h"

namespace hardening {

// The archive and its members, made once for all calls of a test.
struct SoakTape {
  SoakTapeLayout layout;
  std::map<std::string, std::string> members;
  std::string path;
};
SoakTape makeSoakTape(e2e::DemoNode& archive, unsigned seed);

// The names in `dir` and below (relative, directories with a trailing slash; links not
// followed) that are not in `expected`, each with what it is.
std::vector<std::string> unexpectedEntries(const std::string& dir,
                                           const std::set<std::string>& expected);
std::set<std::string> entriesBelow(const std::string& dir);

class SoakNode {
 public:
  // `sharedLogDir` empty: the node keeps its own log.
  SoakNode(const SoakTape& tape, const std::string& sharedLogDir);

  e2e::DemoNode& demo() { return node_; }
  const e2e::DemoNode& demo() const { return node_; }
  std::string callerDir() const { return node_.path("caller"); }
  std::string lockDir() const { return node_.path("locks"); }
  std::string tmpDir() const { return node_.path("tmp"); }
  std::string logPath() const { return node_.fields.logDir + "quorvine.log"; }
  std::string downloadPath(const std::string& name) const {
    return node_.fields.downloadDir + name;
  }

  void writeCaller(const std::string& name) const;
  // Options for a call behind the group watcher, with the door's clock as `clock` gives it.
  e2e::DoorOptions options(const CallPlan& plan) const;

  // What the finished call left in the node that it should not have: anything beyond the
  // node's own files, the door's fixed ones (the log, its lock file, the error file) and
  // `mayRemain` (paths relative to the node).
  std::vector<std::string> leftovers(const std::set<std::string>& mayRemain) const;
  // Empties the caller's and the download directory for the next call, as a sysop clears them.
  void clearForNextCall() const;

 private:
  const SoakTape& tape_;
  e2e::DemoNode node_;
  std::set<std::string> baseline_;
};

// Leftovers beside the tape (only the archive may be there) and in the tape's queue.
std::vector<std::string> tapeLeftovers(const e2e::DemoNode& archive, const SoakTape& tape,
                                       const std::set<std::string>& baseline);

}  // namespace hardening
