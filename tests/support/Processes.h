#pragma once
// Processes as the tests watch them through /proc: the children of one, and whether one has
// ended (a zombie that only its parent's wait still holds has ended too).

#include <sys/types.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace testsupport {

// The children of `pid` at this moment.
inline std::vector<pid_t> childrenOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  std::vector<pid_t> children;
  for (pid_t child; in >> child;) children.push_back(child);
  return children;
}

// Gone, or a zombie. The command name in /proc/PID/stat may hold ")" and line ends: the state
// follows the last ")".
inline bool processGone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() || text[close + 2] == 'Z';
}

}  // namespace testsupport
