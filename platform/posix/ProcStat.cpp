/*
 * Reads a process's stat line whole and hands on what follows the command, from which the parent's
 * PID is then parsed.
 */
#include "ProcStat.h"

#include <cstdio>
#include <fstream>
#include <iterator>

namespace quorvine {

std::optional<std::string> statFieldsOf(const std::string& process) {
  std::ifstream stat("/proc/" + process + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  // A file that could not be opened reads as empty text, so a vanished process ends here too.
  if (close == std::string::npos) return std::nullopt;
  return text.substr(close + 1);
}

std::optional<pid_t> parentOf(pid_t pid) {
  const auto fields = statFieldsOf(std::to_string(pid));
  if (!fields) return std::nullopt;
  char state = 0;
  int parent = 0;
  if (std::sscanf(fields->c_str(), " %c %d", &state, &parent) != 2) return std::nullopt;
  return static_cast<pid_t>(parent);
}

}  // namespace quorvine
