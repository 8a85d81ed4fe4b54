/*
 * Builds a demo node on disk from an emptied directory, and reads single members back from its
 * tape archive. The tape is written twice: the first version gives the tape program something to
 * list, the second carries that listing as its first member, and only then is the tape indexed.
 * The tape program must therefore already be in the binary directory before the layout starts. The
 * returned layout keeps the members with their bytes.
 */
#include "DemoLayout.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "tests/support/Spawn.h"
#include "tools/ctl/ControlSettings.h"

namespace quorvine::demo {
namespace {

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

// A deterministic stand-in for a zip file: the same bytes on every run.
std::string pseudoRandomBytes(size_t count, uint32_t seed) {
  std::string bytes(count, '\0');
  for (auto& b : bytes) {
    // Unsigned arithmetic wraps at 32 bits; the byte is taken from the top of the state because
    // the low bits of such a generator repeat after short runs.
    seed = seed * 1664525u + 1013904223u;
    b = static_cast<char>(seed >> 24);
  }
  return bytes;
}

void writeArchive(const std::string& path, const std::vector<TapeMember>& members) {
  archive* a = archive_write_new();
  archive_write_set_format_pax_restricted(a);
  if (archive_write_open_filename(a, path.c_str()) != ARCHIVE_OK)
    throw std::runtime_error("cannot create " + path + ": " + archive_error_string(a));
  for (const auto& member : members) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, member.name.c_str());
    // Tar stores the size in the header, ahead of the data, so it must be set before
    // archive_write_header.
    archive_entry_set_size(entry, static_cast<la_int64_t>(member.bytes.size()));
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    archive_entry_set_mtime(entry, 731289600, 0);  // 1993-03-05, when such tapes were made
    archive_write_header(a, entry);
    archive_write_data(a, member.bytes.data(), member.bytes.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
}

// Runs the tape adapter with $TAPE set and returns its standard output.
std::string runTape(const DemoLayout& node, const std::vector<std::string>& args) {
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  std::vector<std::string> argv{node.binDir + "tape"};
  argv.insert(argv.end(), args.begin(), args.end());
  testsupport::SpawnOptions options;
  options.environment = {{"TAPE", node.tapeFile}};
  options.output = pipeFds[1];
  const pid_t pid = testsupport::spawn(argv, options);
  // The parent's copy of the write end has to be closed, or read would never report end of file
  // once the child exits. The pipe is drained before waitpid because a child with more output than
  // the pipe holds would block while the parent waited for it.
  close(pipeFds[1]);
  std::string out;
  char buffer[4096];
  ssize_t n;
  while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) out.append(buffer, n);
  close(pipeFds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("tape " + args.front() + " failed");
  return out;
}

std::string wildcatCallerFile() {
  std::string text;
  // Unused lines are still written, as bare CR LF, to keep the numbering: COLOR comes after the
  // name and four empty lines.
  for (int line = 1; line <= 31; ++line) {
    if (line == 1) text += "DEMO CALLER";
    if (line == 6) text += "COLOR";
    if (line == 31) text += "2400";
    text += "\r\n";
  }
  return text;
}

}  // namespace

DemoLayout layOutDemoNode(const std::string& rootIn, const std::string& binDirIn) {
  DemoLayout node;
  // Both paths must be non-empty, as back() needs a last character.
  node.root = rootIn.back() == '/' ? rootIn : rootIn + "/";
  node.binDir = binDirIn.back() == '/' ? binDirIn : binDirIn + "/";
  node.controlFile = node.root + "quorvine.ctl";
  node.tapeFile = node.root + "tape.tar";
  node.downloadDir = node.root + "download/";
  node.callerDir = node.root + "caller/";
  node.logFile = node.root + "log/quorvine.log";

  // Deletes everything under root, so root must be a directory the demo may wipe.
  std::filesystem::remove_all(node.root);
  for (const char* dir : {"", "log", "download", "caller", "bbs"})
    std::filesystem::create_directories(node.root + dir);

  // GAME.ZIP is 96 * 1024 + 37 = 98341 bytes, 37 past a multiple of 128, so an Xmodem transfer of
  // it ends in a padded block.
  node.members = {
      {"GAME.ZIP", pseudoRandomBytes(96 * 1024 + 37, 1992)},
      {"UTILS/PKZ204G.EXE", pseudoRandomBytes(40 * 1024, 204)},
      {"DOCS/README.TXT", "Files from the Night Owl tape backup.\r\n"},
  };
  // The catalogue callers download first is the tape adapter's own listing of the tape.
  writeArchive(node.tapeFile, node.members);
  // The listing was made before TAPELIST.LST was on the tape; adding it in front means writing the
  // whole archive again.
  node.members.insert(node.members.begin(), {"TAPELIST.LST", runTape(node, {"list"})});
  writeArchive(node.tapeFile, node.members);
  runTape(node, {"index"});

  // The door runs in the node's directory, so every path in the control file is relative to it
  // and fits its 36 bytes wherever the node lies; bin/ leads to the built programs.
  std::filesystem::create_directory_symlink(node.binDir, node.root + "bin");
  ctl::Settings settings;
  // These values have no names, only positions, so their order matters; the paths must match the
  // directories and the caller file made here.
  settings.values = {"Night Owl BBS",    "COM2:",   "N,8,1", "log/", "download/", "bin/", "bin/",
                     "bbs/CALLINFO.BBS", "WILDCAT", "NO"};
  writeFile(node.controlFile, ctl::buildRecord(settings));
  writeFile(node.root + "bbs/CALLINFO.BBS", wildcatCallerFile());
  return node;
}

std::string readTapeMember(const std::string& tapeFile, const std::string& name) {
  archive* a = archive_read_new();
  archive_read_support_format_all(a);
  archive_read_support_filter_all(a);
  if (archive_read_open_filename(a, tapeFile.c_str(), 10240) != ARCHIVE_OK) {
    archive_read_free(a);
    throw std::runtime_error("cannot read " + tapeFile);
  }
  archive_entry* entry;
  std::string bytes;
  bool found = false;
  while (!found && archive_read_next_header(a, &entry) == ARCHIVE_OK) {
    // The name must match the stored path exactly, directory included, as in DOCS/README.TXT; the
    // first match ends the search.
    if (name != archive_entry_pathname(entry)) continue;
    found = true;
    char buffer[65536];
    la_ssize_t n;
    while ((n = archive_read_data(a, buffer, sizeof buffer)) > 0) bytes.append(buffer, n);
  }
  archive_read_free(a);
  if (!found) throw std::runtime_error(name + " is not on " + tapeFile);
  return bytes;
}

}  // namespace quorvine::demo
