/*
 * Finds a tape's tickets in the queue directory and takes one on a test's behalf, both by the key
 * that tapeQueueKey makes from the tape's name.
 */
#include "tests/tools/TapeQueueFiles.h"

#include <dirent.h>

#include "tools/tape/TapeQueue.h"

namespace quorvine::tooltest {

std::vector<std::string> queueFilesOf(const std::string& tapeName) {
  std::vector<std::string> found;
  const auto key = tape::tapeQueueKey(tapeName, false);
  if (!key) return found;
  DIR* dir = opendir(tape::tapeQueueDirectory().c_str());
  if (dir == nullptr) return found;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    // The comma ends the key, so tickets of a longer key with the same beginning do not match.
    if (name.rfind(*key + ",", 0) == 0) found.push_back(name);
  }
  closedir(dir);
  return found;
}

std::unique_ptr<tape::TapeQueue> holdTape(const std::string& tapeName) {
  return std::make_unique<tape::TapeQueue>(tape::tapeQueueDirectory(),
                                           *tape::tapeQueueKey(tapeName, false));
}

}  // namespace quorvine::tooltest
