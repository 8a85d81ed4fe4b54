/*
 * Keeps one path that a fatal signal's handler unlinks before the process dies. Registering
 * another path replaces the first.
 */
#include "tools/tape/CleanupOnSignal.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace quorvine::tape {

namespace {

// Fixed storage: the handler may only touch what needs no allocation.
char pendingPath[4096];
volatile sig_atomic_t pathSet = 0;

// The signal is blocked while its own handler runs, so the raised one stays pending until the
// return and then kills the process by the default action, which lets the parent see the true
// cause.
void onSignal(int signalNumber) {
  if (pathSet) unlink(pendingPath);
  signal(signalNumber, SIG_DFL);
  raise(signalNumber);
}

sigset_t cleanupSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, s);
  return set;
}

}  // namespace

void installSignalCleanup() {
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &action, nullptr);
}

void removeOnSignal(const std::string& path) {
  // Blocked during the copy, so the handler cannot unlink a half-written path.
  const sigset_t set = cleanupSignals();
  sigset_t old;
  sigprocmask(SIG_BLOCK, &set, &old);
  const std::size_t length = std::min(path.size(), sizeof pendingPath - 1);
  std::memcpy(pendingPath, path.data(), length);
  pendingPath[length] = '\0';
  pathSet = 1;
  sigprocmask(SIG_SETMASK, &old, nullptr);
}

void forgetRemoveOnSignal() {
  pathSet = 0;
}

}  // namespace quorvine::tape
