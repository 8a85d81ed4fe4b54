/*
 * Builds failure texts by appending the system's description of an errno value.
 */
#include "tools/dsz/DszError.h"

#include <cstring>

namespace quorvine::dsz {

std::string withErrno(const std::string& what, int err) {
  return what + ": " + std::strerror(err);
}

}  // namespace quorvine::dsz
