/*
 * Turns an errno value the caller passes in into message text.
 */
#include "tools/tape/TapeError.h"

#include <cstring>

namespace quorvine::tape {

std::string withErrno(const std::string& what, int err) {
  return what + ": " + std::strerror(err);
}

}  // namespace quorvine::tape
