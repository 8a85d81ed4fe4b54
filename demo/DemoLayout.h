#pragma once
// A demo BBS node in one directory: control file, a WILDCAT caller file, a log and download
// directory, and a tape archive with TAPELIST.LST and a few files.

#include <string>
#include <vector>

namespace quorvine::demo {

struct TapeMember {
  std::string name;
  std::string bytes;
};

struct DemoLayout {
  std::string root;         // ends in "/"
  std::string binDir;       // where quorvine, tape and dsz are; ends in "/"
  std::string controlFile;  // root + "quorvine.ctl"
  std::string tapeFile;     // root + "tape.tar"
  std::string downloadDir;  // root + "download/"
  std::string callerDir;    // root + "caller/": where the caller's terminal keeps what it gets
  std::string logFile;      // root + "log/quorvine.log"
  std::vector<TapeMember> members;
};

// Lays the node out afresh under `root`, using `binDir`'s tape adapter for the catalogue.
// Throws std::runtime_error when something cannot be written.
DemoLayout layOutDemoNode(const std::string& root, const std::string& binDir);

// The bytes of one member, read back from the archive with libarchive.
std::string readTapeMember(const std::string& tapeFile, const std::string& name);

}  // namespace quorvine::demo
