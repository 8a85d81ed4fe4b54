#pragma once
// The tickets that a tape's queue holds in the directory every account shares: none once every
// run of that tape has ended, however it ended. And a turn at a tape held by the test itself.

#include <memory>
#include <string>
#include <vector>

namespace quorvine::tape {
class TapeQueue;
}

namespace quorvine::tooltest {

std::vector<std::string> queueFilesOf(const std::string& tapeName);

// A ticket in the tape's queue, taken by the test as a run would take it.
std::unique_ptr<tape::TapeQueue> holdTape(const std::string& tapeName);

}  // namespace quorvine::tooltest
