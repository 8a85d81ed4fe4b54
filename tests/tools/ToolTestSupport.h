#pragma once
// What the adapter tests share: a scratch directory, running a built program, and archives
// written with libarchive's writer.

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/ErrorFileLines.h"
#include "tests/support/Files.h"

namespace quorvine::tooltest {

class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  // The names in the directory, "." and ".." left out.
  std::vector<std::string> entries() const;

 private:
  std::string path_;
};

using testsupport::errorFileTexts;
using testsupport::fileExists;
using testsupport::readFile;
using testsupport::writeFile;
std::string randomBytes(std::size_t size, unsigned seed);

struct ProgramResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

using Environment = std::map<std::string, std::string>;
// An environment lookup, as the adapters take one, that knows only these variables.
std::function<std::optional<std::string>(const char* name)> environmentOf(Environment values);
using ChildSetup = std::function<void()>;  // runs in the child before exec

std::string toolPath(const std::string& name);  // the built binary
ProgramResult runProgram(const std::string& program, const std::vector<std::string>& arguments,
                         const Environment& environment = {}, const ChildSetup& setup = {});

// A started program whose standard error the test reads as it comes.
struct RunningProgram {
  pid_t pid = -1;
  int errFd = -1;
};
RunningProgram startProgram(const std::string& program, const std::vector<std::string>& arguments,
                            const Environment& environment);
// Reads its standard error until `text` has appeared (or it closes); returns what was read.
std::string readErrUntil(RunningProgram& program, const std::string& text);
int finishProgram(RunningProgram& program);

// tape's messages without the line every restore that got its turn ends with (its times), for
// tests of the other messages.
std::string withoutRestoreTimes(const std::string& err);

enum class ArchiveFormat { ustar, pax, gnutar, cpioNewc };

inline void PrintTo(ArchiveFormat format, std::ostream* out) {
  constexpr const char* kNames[] = {"ustar", "pax", "gnutar", "cpioNewc"};
  *out << kNames[static_cast<int>(format)];
}

enum class ArchiveFilter { none, gzip };

struct Member {
  std::string path;
  std::string data;
  std::time_t mtime = 1600000000;
  bool isDirectory = false;
  std::string hardlinkTo = {};  // a hard link to this earlier member, without data of its own
};

void writeArchive(const std::string& path, ArchiveFormat format, ArchiveFilter filter,
                  const std::vector<Member>& members);

}  // namespace quorvine::tooltest
