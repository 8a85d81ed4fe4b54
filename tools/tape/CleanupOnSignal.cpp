/*
 * Keeps two fixed path slots, one for a temporary file and one for a ticket, that a signal handler
 * unlinks before the process dies. Registering fills a slot, and forgetting only clears its flag.
 */
#include "tools/tape/CleanupOnSignal.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace quorvine::tape {

namespace {

// Fixed storage: the handler may only touch what needs no allocation.
struct PendingPath {
  char path[4096];
  volatile sig_atomic_t set = 0;
};
PendingPath temporaryFile;
PendingPath ticket;

void onSignal(int signalNumber) {
  for (PendingPath* pending : {&temporaryFile, &ticket}) {
    if (pending->set) unlink(pending->path);
  }
  // The signal is blocked while its handler runs, so the raised one takes its default action once
  // the handler returns.
  signal(signalNumber, SIG_DFL);
  raise(signalNumber);
}

sigset_t cleanupSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, s);
  return set;
}

// With the signals blocked, the handler cannot meet a half-copied path. The old mask is restored,
// so signals the caller had blocked stay blocked.
void remember(PendingPath& pending, const std::string& path) {
  const sigset_t set = cleanupSignals();
  sigset_t old;
  sigprocmask(SIG_BLOCK, &set, &old);
  const std::size_t length = std::min(path.size(), sizeof pending.path - 1);
  std::memcpy(pending.path, path.data(), length);
  pending.path[length] = '\0';
  pending.set = 1;
  sigprocmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace

void installSignalCleanup() {
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &action, nullptr);
}

void removeOnSignal(const std::string& path) {
  remember(temporaryFile, path);
}

void forgetRemoveOnSignal() {
  temporaryFile.set = 0;
}

void removeTicketOnSignal(const std::string& path) {
  remember(ticket, path);
}

void forgetTicketOnSignal() {
  ticket.set = 0;
}

}  // namespace quorvine::tape
