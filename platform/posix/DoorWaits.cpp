#include "DoorWaits.h"

#include <cstdint>

namespace quorvine::doorWaits {

namespace {

struct Known {
  int fd = -1;
  std::uint64_t emptyAsOf = 0;  // the count of ended waits when it was found empty
};

// A handful of inputs: the console and the caller's line. One thread of control: the door's.
constexpr int kMostKnown = 8;
int waiters = 0;
std::uint64_t endedWaits = 0;
Known known[kMostKnown];

Known* find(int fd) {
  for (Known& entry : known)
    if (entry.fd == fd) return &entry;
  return nullptr;
}

void noteEmpty(int fd) {
  Known* entry = find(fd);
  if (!entry) entry = find(-1);
  if (!entry) return;  // more inputs than ever watched: that one is simply read
  *entry = {fd, endedWaits};
}

}  // namespace

bool inUse() {
  return waiters > 0;
}

void readToEnd(int fd) {
  if (fd >= 0) noteEmpty(fd);
}

bool knownEmpty(int fd) {
  if (waiters == 0 || fd < 0) return false;
  const Known* entry = find(fd);
  return entry != nullptr && entry->emptyAsOf == endedWaits;
}

void forget(int fd) {
  if (Known* entry = fd >= 0 ? find(fd) : nullptr) *entry = Known{};
}

void waiterArrived() {
  ++waiters;
}

void waiterLeft() {
  --waiters;
}

void waitEnded(const int* quiet, int count) {
  ++endedWaits;
  for (int i = 0; i < count; ++i) readToEnd(quiet[i]);
}

}  // namespace quorvine::doorWaits
