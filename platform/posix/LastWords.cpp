#include "LastWords.h"

#include <csignal>

namespace quorvine {

namespace {

constexpr int kSlots = 8;
// Written by the door's one thread, read by a signal handler: each slot is one pointer.
const SavedTerminal* volatile remembered[kSlots] = {};

}  // namespace

void rememberTerminal(const SavedTerminal* saved) {
  for (auto& slot : remembered) {
    if (slot == nullptr) {
      slot = saved;
      return;
    }
  }
}

void forgetTerminal(const SavedTerminal* saved) {
  for (auto& slot : remembered)
    if (slot == saved) slot = nullptr;
}

void restoreRememberedTerminals() {
  // The latest first, as the ordinary ways out unwind them.
  for (int i = kSlots - 1; i >= 0; --i) {
    const SavedTerminal* saved = remembered[i];
    if (saved != nullptr) saved->restore();
  }
}

}  // namespace quorvine
