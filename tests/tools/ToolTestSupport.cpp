/*
 * Runs tools as child processes and builds the archives they are tested on, using libarchive.
 * runProgram and startProgram prepare the command line and environment through the same helpers;
 * the first collects both output streams until the child ends, while the second returns at once
 * with the process id and the read end of its error stream. A caller of startProgram may follow
 * that stream with readErrUntil and must then call finishProgram, which reaps the child and closes
 * the descriptor. Failing to create a pipe, a scratch directory or an archive throws
 * std::runtime_error.
 */
#include "tests/tools/ToolTestSupport.h"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include "tests/support/Spawn.h"

namespace quorvine::tooltest {

ScratchDir::ScratchDir() {
  const char* tmp = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset; otherwise the directory would be created in the root.
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tooltest-XXXXXX";
  // mkdtemp overwrites the six X characters in place, so the string must be writable, and it holds
  // the real path only after the call.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  // The error_code overload reports failures without throwing, which matters in a destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> ScratchDir::entries() const {
  std::vector<std::string> names;
  // Yields bare names of direct children, without "." and "..", in no particular order; callers
  // that compare several names must sort them.
  for (const auto& entry : std::filesystem::directory_iterator(path_)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

std::string randomBytes(std::size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  // The output of mt19937 is fixed by the C++ standard, so size and seed fully determine the
  // result. A standard distribution would not promise that across libraries.
  for (char& c : bytes) c = static_cast<char>(generator() & 0xFF);
  return bytes;
}

std::function<std::optional<std::string>(const char* name)> environmentOf(Environment values) {
  // The map is moved into the lambda, so the returned function can outlive the caller's copy. A
  // variable set to "" gives an empty string, not nullopt.
  return [values = std::move(values)](const char* name) -> std::optional<std::string> {
    const auto found = values.find(name);
    if (found == values.end()) return std::nullopt;
    return found->second;
  };
}

std::string toolPath(const std::string& name) {
  return std::string(QUORVINE_BIN_DIR) + "/" + name;
}

namespace {

// The environment set over this program's; other descriptors stay open, as a shell leaves them.
testsupport::SpawnOptions optionsOf(const Environment& environment) {
  testsupport::SpawnOptions options;
  options.environment = {environment.begin(), environment.end()};
  options.closeOthers = false;
  return options;
}

std::vector<std::string> commandLine(const std::string& program,
                                     const std::vector<std::string>& arguments) {
  // By convention argv[0] is the program itself, so the arguments start at index 1.
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return argv;
}

}  // namespace

ProgramResult runProgram(const std::string& program, const std::vector<std::string>& arguments,
                         const Environment& environment, const ChildSetup& setup) {
  int outPipe[2];
  int errPipe[2];
  // The spawn options leave other descriptors open, so close-on-exec is what keeps these pipe ends
  // out of children. A child holding a stray write end would delay end of file.
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  testsupport::SpawnOptions options = optionsOf(environment);
  options.output = outPipe[1];
  options.errors = errPipe[1];
  options.beforeExec = setup;
  const pid_t pid = testsupport::spawn(commandLine(program, arguments), options);
  // The parent's copies of the write ends must be closed, or read would never report end of file
  // and the loop below would not finish.
  close(outPipe[1]);
  close(errPipe[1]);
  ProgramResult result;
  // Both pipes are drained together. Reading one to its end first could block forever once the
  // child fills the other.
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = 2;
  while (open > 0) {
    if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      // Testing for any event, not just POLLIN, also catches the bare POLLHUP of a closed pipe,
      // whose read then returns 0.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(got));
      } else {
        close(fds[i].fd);
        // poll skips negative descriptors, so a finished stream is no longer watched while the
        // other continues.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  // Waiting comes after draining, since a child blocked on a full pipe would never exit.
  result.status = testsupport::exitCode(testsupport::waitFor(pid));
  return result;
}

RunningProgram startProgram(const std::string& program, const std::vector<std::string>& arguments,
                            const Environment& environment) {
  int errPipe[2];
  if (pipe2(errPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  testsupport::SpawnOptions options = optionsOf(environment);
  options.output = testsupport::kDevNull;
  options.errors = errPipe[1];
  const pid_t pid = testsupport::spawn(commandLine(program, arguments), options);
  close(errPipe[1]);
  return {pid, errPipe[0]};
}

std::string readErrUntil(RunningProgram& program, const std::string& text) {
  std::string seen;
  // Searching everything read so far finds text split across two reads. There is no timeout: it
  // ends on the text, end of file or an error. The result may run past the text, and what was read
  // is gone from the pipe.
  while (seen.find(text) == std::string::npos) {
    char buffer[512];
    const ssize_t got = read(program.errFd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    seen.append(buffer, static_cast<std::size_t>(got));
  }
  return seen;
}

int finishProgram(RunningProgram& program) {
  // The pipe stays open until the child has exited, so late messages don't hit a closed reader.
  // They are not read, so they must fit in the pipe.
  const int status = testsupport::waitFor(program.pid);
  close(program.errFd);
  return testsupport::exitCode(status);
}

void writeArchive(const std::string& path, ArchiveFormat format, ArchiveFilter filter,
                  const std::vector<Member>& members) {
  archive* a = archive_write_new();
  switch (format) {
    case ArchiveFormat::ustar:
      archive_write_set_format_ustar(a);
      break;
    case ArchiveFormat::pax:
      archive_write_set_format_pax(a);
      break;
    case ArchiveFormat::gnutar:
      archive_write_set_format_gnutar(a);
      break;
    case ArchiveFormat::cpioNewc:
      archive_write_set_format_cpio_newc(a);
      break;
  }
  // Without the gzip filter the file is plain, which lets tests find members by their bytes.
  if (filter == ArchiveFilter::gzip) archive_write_add_filter_gzip(a);
  if (archive_write_open_filename(a, path.c_str()) != ARCHIVE_OK) {
    throw std::runtime_error(archive_error_string(a));
  }
  for (const Member& member : members) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, member.path.c_str());
    archive_entry_set_filetype(entry, member.isDirectory ? AE_IFDIR : AE_IFREG);
    archive_entry_set_perm(entry, member.isDirectory ? 0755 : 0644);
    archive_entry_set_size(entry,
                           member.isDirectory ? 0 : static_cast<la_int64_t>(member.data.size()));
    archive_entry_set_mtime(entry, member.mtime, 0);
    // A hard link stores only its target's path. Its size is reset to 0 and the data step below is
    // skipped, so even a member with data set would be written without it.
    if (!member.hardlinkTo.empty()) {
      archive_entry_set_hardlink(entry, member.hardlinkTo.c_str());
      archive_entry_set_size(entry, 0);
    }
    if (archive_write_header(a, entry) != ARCHIVE_OK)
      throw std::runtime_error(archive_error_string(a));
    if (!member.isDirectory && member.hardlinkTo.empty() && !member.data.empty()) {
      archive_write_data(a, member.data.data(), member.data.size());
    }
    archive_entry_free(entry);
  }
  // Closing finishes the archive, including its end marker and any compressed data still buffered.
  archive_write_close(a);
  archive_write_free(a);
}

std::string withoutRestoreTimes(const std::string& err) {
  std::string kept;
  std::size_t at = 0;
  while (at < err.size()) {
    // A last line without a newline gives npos, which is cut back to the string's length.
    const std::size_t end = std::min(err.find('\n', at), err.size());
    std::string_view line(err.data() + at, end - at);
    // Only the view used for matching loses the carriage return; kept lines are copied with it.
    if (line.ends_with('\r')) line.remove_suffix(1);
    const bool times = line.starts_with("tape: ") && line.find(": waited ") != line.npos &&
                       line.ends_with(" restoring");
    // For example, "tape: a: waited 3 s, restoring" is dropped, while a line lacking any of the
    // three parts is kept. The extra 1 takes the newline along; append stops at the end of the
    // string if there is none.
    if (!times) kept.append(err, at, end + 1 - at);
    at = end + 1;
  }
  return kept;
}

}  // namespace quorvine::tooltest
