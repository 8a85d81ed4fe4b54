/*
 * Lays out the files a door run needs and reads back what the run left behind. The constructor
 * picks the directory and fills `fields`; the writers turn `fields` and their arguments into
 * files, so a change to `fields` must come before the writer that uses it. makeTape() and
 * recordingComspec() store the paths they create, and options() puts those into the door's
 * environment, so both belong before it.
 */
#include "tests/e2e/DemoNode.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "tests/support/DropFiles.h"

namespace e2e {

namespace {

void writeBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace

// A linear congruential generator, so equal size and seed give equal bytes. Bits 16 to 23 are
// taken because the lowest bits of such a state repeat quickly: seed 0 starts at 1, steps to
// 1103527590 and yields byte 0xC6.
std::string sampleFileBytes(size_t size, unsigned seed) {
  std::string out(size, '\0');
  uint32_t state = seed * 2654435761u + 1;
  for (char& c : out) {
    state = state * 1103515245u + 12345u;
    c = static_cast<char>(state >> 16);
  }
  return out;
}

DemoNode::DemoNode() {
  // mkdtemp() writes the chosen name into this array, so it has to be writable; path() works only
  // once dir_ holds the result.
  char pattern[] = "/tmp/qv-XXXXXX";
  if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
  dir_ = pattern;
  mkdir(path("logs").c_str(), 0755);
  mkdir(path("downloads").c_str(), 0755);
  // The build directory may be deep; a short link keeps the adapters' prefix within 36 bytes.
  symlink(QUORVINE_BIN_DIR, path("bin").c_str());
  fields.logDir = dir_ + "/logs/";
  fields.downloadDir = dir_ + "/downloads/";
  fields.driverDir = dir_ + "/bin/";
  fields.tapeDir = dir_ + "/bin/";
  fields.callerDataPath = dir_ + "/caller.txt";
  writeWildcatCaller("JOHN Q PUBLIC", "2400", false);
}

DemoNode::~DemoNode() {
  if (getenv("QUORVINE_E2E_KEEP")) return;
  // The error_code form keeps a failed removal from throwing out of a destructor. The bin entry
  // goes as a link; the directory it points to is left alone.
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

std::string DemoNode::writeControl(const std::string& name) const {
  std::string file = name.find('/') == std::string::npos ? path(name) : name;
  writeBytes(file, fields.record());
  return file;
}

void DemoNode::writeWildcatCaller(const std::string& name, const std::string& speed,
                                  bool ansi) const {
  std::string text;
  for (int line = 1; line <= 40; ++line) {
    if (line == 1)
      text += name;
    else if (line == 6)
      text += ansi ? "COLOR" : "MONO";
    else if (line == 31)
      text += speed;
    else
      text += "LINE " + std::to_string(line);
    text += "\r\n";
  }
  writeBytes(fields.callerDataPath, text);
}

void DemoNode::writeRbbsCaller(const std::string& first, const std::string& last,
                               const std::string& speedLine, bool ansi) const {
  std::string text;
  for (int line = 1; line <= 14; ++line) {
    if (line == 5)
      text += speedLine;
    else if (line == 7)
      text += first;
    else if (line == 8)
      text += last;
    else if (line == 10)
      text += ansi ? "1" : "0";
    else
      text += "R" + std::to_string(line);
    text += "\r\n";
  }
  writeBytes(fields.callerDataPath, text);
}

void DemoNode::writeOpusCaller(const std::string& name, int speed, int screenModeWord) const {
  writeBytes(fields.callerDataPath, dropfiles::opusRecord(name, screenModeWord, speed));
}

std::string DemoNode::log() const {
  return readFile(fields.logDir + "quorvine.log");
}

// A last piece without CR LF still counts as a line, and a final CR LF adds no empty one: "a\r\nb"
// and "a\r\nb\r\n" both give a and b. A lone LF stays inside its line.
std::vector<std::string> crlfLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

std::vector<std::string> DemoNode::logLines() const {
  return crlfLines(log());
}

std::string DemoNode::makeTape(const std::map<std::string, std::string>& members) {
  std::string staging = path("tape-staging");
  mkdir(staging.c_str(), 0755);
  std::string names;
  // Names go into a shell command in single quotes and into a flat directory, so they may hold
  // neither a quote nor a slash.
  for (const auto& [name, bytes] : members) {
    writeBytes(staging + "/" + name, bytes);
    names += " '" + name + "'";
  }
  tape_ = path("backup.tar");
  std::string command = "tar cf '" + tape_ + "' -C '" + staging + "'" + names;
  if (std::system(command.c_str()) != 0) throw std::runtime_error("tar failed: " + command);
  std::filesystem::remove_all(staging);
  return tape_;
}

std::string DemoNode::recordingComspec(bool run) {
  comspec_ = path("comspec.sh");
  std::string script =
      "#!/bin/sh\n"
      "# $1 is -c, $2 the command line\n"
      "printf '%s\\n' \"$2\" >> '" +
      path("commands.txt") + "'\n";
  // exec hands the command's own exit status back to the door; without it the script ends with
  // printf's.
  if (run) script += "exec /bin/sh -c \"$2\"\n";
  writeBytes(comspec_, script);
  chmod(comspec_.c_str(), 0755);
  return comspec_;
}

std::vector<std::string> DemoNode::recordedCommands() const {
  std::vector<std::string> lines;
  std::ifstream in(path("commands.txt"));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

DoorOptions DemoNode::options() const {
  DoorOptions options;
  options.workDir = dir_;
  if (!comspec_.empty()) options.env.push_back({"COMSPEC", comspec_});
  // TAPE is set in either case, unlike COMSPEC: no-tape is a path this class never creates.
  options.env.push_back({"TAPE", tape_.empty() ? path("no-tape") : tape_});
  return options;
}

}  // namespace e2e
