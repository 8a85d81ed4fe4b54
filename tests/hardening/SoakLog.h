#pragma once
// The activity log read as the soak checks it: a text of whole groups, each a separator, an
// empty line, the caller's line, the speed line and the closing entries, with nothing between
// or after them and every line ended by CR LF.

#include <string>
#include <vector>

#include "tests/hardening/WatchedCall.h"

namespace hardening {

struct LogGroup {
  std::string caller;
  std::vector<std::string> closing;  // the entries after the speed line
  size_t firstLine = 0;              // counted from 1
  std::string broken;                // groupsOf: the text where no whole group could be read
};

struct ReadLog {
  std::vector<LogGroup> groups;
  std::vector<std::string> problems;  // anything that is not part of a whole group
};

ReadLog readLogGroups(const std::string& text);

// The group of `caller` in a log that other nodes may be writing at the same moment: only
// that group is read. Empty when the log holds no group of that caller; more than one is a
// problem of its own.
std::vector<LogGroup> groupsOf(const std::string& text, const std::string& caller);

bool endsAs(const LogGroup& group, const Ending& ending);
std::string describeEndings(const std::vector<Ending>& endings);
std::string describeGroup(const LogGroup& group);

}  // namespace hardening
