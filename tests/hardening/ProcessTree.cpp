#include "tests/hardening/ProcessTree.h"

#include <dirent.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/posix/ProcStat.h"

namespace hardening {

namespace {

struct Stat {
  std::string name;
  char state = '?';
  pid_t parent = 0;
};

bool readStat(pid_t pid, Stat& stat) {
  // A process that ends between the open and the read fails the read: not an exception.
  const auto read = quorvine::procFileText("/proc/" + std::to_string(pid) + "/stat");
  if (!read) return false;
  const std::string text = read->substr(0, read->find('\n'));
  // The name is in parentheses and may itself hold blanks and parentheses.
  const size_t open = text.find('('), close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos) return false;
  stat.name = text.substr(open + 1, close - open - 1);
  std::istringstream rest(text.substr(close + 1));
  rest >> stat.state >> stat.parent;
  return static_cast<bool>(rest);
}

std::map<pid_t, Stat> everyProcess() {
  std::map<pid_t, Stat> all;
  DIR* proc = opendir("/proc");
  if (!proc) return all;
  while (dirent* entry = readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (*end != '\0' || pid <= 0) continue;
    Stat stat;
    if (readStat(static_cast<pid_t>(pid), stat)) all[static_cast<pid_t>(pid)] = stat;
  }
  closedir(proc);
  return all;
}

bool living(const Stat& stat) {
  return stat.state != 'Z' && stat.state != 'X';
}

}  // namespace

std::vector<pid_t> descendantsNamed(pid_t ancestor, const std::string& name) {
  const std::map<pid_t, Stat> all = everyProcess();
  std::vector<pid_t> found;
  for (const auto& [pid, stat] : all) {
    // Zombies are skipped as results but stay in the map, so the climb can still pass through one.
    if (stat.name != name || !living(stat)) continue;
    // Up the parent chain; a process whose parent has gone ends the walk at init.
    for (pid_t up = stat.parent; up > 1;) {
      if (up == ancestor) {
        found.push_back(pid);
        break;
      }
      auto parent = all.find(up);
      if (parent == all.end()) break;
      up = parent->second.parent;
    }
  }
  return found;
}

bool isRunning(pid_t pid) {
  Stat stat;
  return readStat(pid, stat) && living(stat);
}

}  // namespace hardening
