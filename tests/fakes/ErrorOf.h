#pragma once
// The error number an action raises, or 0 when it raises none: lets a test compare the number
// directly, as the error trap sorts by it.

#include <functional>

#include "include/ErrorNumbers.h"

namespace quorvine::testing {

inline int errorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const DoorError& error) {
    return error.number();
  }
  return 0;
}

}  // namespace quorvine::testing
