#pragma once
// How long each part of the soak may run: $QUORVINE_HARDENING_SECONDS when set, else a default
// well above what the calls need on this machine, so that the counts are reached and `make
// test` still stays bounded when the door or the machine is slow. A sanitized door is several
// times slower; its part stops earlier, with fewer calls.

#include <chrono>
#include <cstdlib>

#include "tests/hardening/Budget.h"

namespace hardening {

inline std::chrono::seconds soakBudget() {
  if (std::getenv("QUORVINE_HARDENING_SECONDS")) return hardeningBudget();
  return std::chrono::seconds(kSanitized ? 150 : 420);
}

}  // namespace hardening
