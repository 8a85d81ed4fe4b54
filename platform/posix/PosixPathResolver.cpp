#include "PosixPathResolver.h"

#include <dirent.h>
#include <sys/stat.h>
#include <time.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "PosixFileErrors.h"
#include "include/ErrorNumbers.h"
#include "include/Text.h"

namespace quorvine {

namespace {

bool isSeparator(char c) {
  return c == '/' || c == '\\';
}

bool equalIgnoringAsciiCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && toLowerAscii(a) == toLowerAscii(b);
}

// Empty components (doubled or trailing separators) name nothing, as on DOS.
std::vector<std::string> splitComponents(std::string_view name) {
  std::vector<std::string> components;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = start;
    while (end < name.size() && !isSeparator(name[end])) ++end;
    if (end > start) components.emplace_back(name.substr(start, end - start));
    // Steps over the separator; after the last component this gives size + 1, which ends the loop.
    // For "a\\b" with both backslashes, start goes 0, 2, 3, 5, and the empty piece at 2 is
    // dropped.
    start = end + 1;
  }
  return components;
}

std::string join(const std::string& directory, const std::string& component) {
  if (directory.empty()) return component;
  if (directory == "/") return "/" + component;
  return directory + "/" + component;
}

void refuseUnusableName(std::string_view name) {
  if (name.empty()) raiseError(err::BadFileNameOrNumber, "empty file name");
  if (name.find('\0') != std::string_view::npos) {
    raiseError(err::BadFileName, "file name holds a zero byte");
  }
}

long long nanoseconds(const timespec& time) {
  return static_cast<long long>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

// A file system stamps a change with a clock that may run a tick behind: only a directory last
// changed more than two ticks before it is looked at shows any later change by its stamp.
bool quietBeforeNow(const struct stat& status) {
  timespec now{}, tick{};
  if (::clock_gettime(CLOCK_REALTIME, &now) != 0 ||
      ::clock_getres(CLOCK_REALTIME_COARSE, &tick) != 0)
    return false;
  return nanoseconds(status.st_ctim) < nanoseconds(now) - 2 * nanoseconds(tick);
}

}  // namespace

std::string resolveDosPath(std::string_view name) {
  refuseUnusableName(name);
  std::string path = isSeparator(name.front()) ? "/" : "";
  const auto components = splitComponents(name);
  for (size_t i = 0; i < components.size(); ++i) {
    const bool last = i + 1 == components.size();
    std::string candidate = join(path, components[i]);
    struct stat status;
    if (::lstat(candidate.c_str(), &status) != 0) {
      const int failure = errno;
      if (failure == ENOTDIR) raiseError(err::PathNotFound, path + " is not a directory");
      if (failure != ENOENT) raiseFileError(failure, "lstat", candidate);
      if (auto match = entryIgnoringCase(path, components[i])) {
        candidate = join(path, *match);
      } else if (!last) {
        raiseError(err::PathNotFound, "no directory " + candidate);
      }
    }
    path = std::move(candidate);
  }
  return path;
}

std::string hostPathAsFarAsItExists(std::string_view name) {
  refuseUnusableName(name);
  std::string path = isSeparator(name.front()) ? "/" : "";
  bool found = true;  // every component so far exists
  for (const auto& component : splitComponents(name)) {
    std::string candidate = join(path, component);
    struct stat status;
    if (found && ::lstat(candidate.c_str(), &status) != 0) {
      auto match = errno == ENOENT ? entryIgnoringCase(path, component) : std::nullopt;
      if (match)
        candidate = join(path, *match);
      else
        found = false;
    }
    path = std::move(candidate);
  }
  return path;
}

std::optional<std::string> entryIgnoringCase(const std::string& directory,
                                             const std::string& component) {
  // The answer of the listing just made, for the one question that follows it about the same
  // name (the control file is looked for to name the node, then to read it): taken once, and
  // only while the directory is the one listed and its change stamp still that of the listing.
  struct Answer {
    std::string directory, component;
    dev_t device = 0;
    ino_t inode = 0;
    long long changed = 0;
    std::optional<std::string> match;
  };
  static std::optional<Answer> last;
  const char* listed = directory.empty() ? "." : directory.c_str();
  struct stat status {};
  const bool known = ::stat(listed, &status) == 0;
  if (last && known && last->directory == directory && last->component == component &&
      last->device == status.st_dev && last->inode == status.st_ino &&
      last->changed == nanoseconds(status.st_ctim)) {
    std::optional<std::string> match = std::move(last->match);
    last.reset();
    return match;
  }
  last.reset();
  DIR* listing = ::opendir(listed);
  // A directory we may search but not list still lets the exact name through; the call on the
  // path then reports whatever is wrong with it.
  if (listing == nullptr) return std::nullopt;
  std::optional<std::string> best;
  while (const dirent* entry = ::readdir(listing)) {
    std::string_view entryName(entry->d_name);
    if (!equalIgnoringAsciiCase(entryName, component)) continue;
    if (!best || entryName < *best) best = std::string(entryName);
  }
  ::closedir(listing);
  if (known && quietBeforeNow(status))
    last = Answer{directory, component, status.st_dev, status.st_ino, nanoseconds(status.st_ctim),
                  best};
  return best;
}

}  // namespace quorvine
