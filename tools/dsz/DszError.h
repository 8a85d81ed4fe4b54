#pragma once
// A failure of the adapter itself (command line, device): a one-line message and exit status 1.
// The sender's own failures are its exit status, passed on unchanged.

#include <stdexcept>
#include <string>

#include "platform/posix/ErrnoText.h"

namespace quorvine::dsz {

class DszError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace quorvine::dsz
