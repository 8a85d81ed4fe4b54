// Preloaded into lrzsz's Xmodem and Ymodem receivers by the bench (LD_PRELOAD), on both the
// door's side and lrzsz alone: their request to throw away unread input, tcflush(fd, TCIFLUSH)
// or ioctl(fd, TCFLSH, TCIFLUSH), does nothing, and every other call is passed on as it is.
//
// rx and rb answer each block with write(ACK) and then that flush. On a pseudo-terminal master
// the sender's next block can already be back within those microseconds, and the flush throws
// it away; the receiver then waits out its timeout (1 to 10 s) and asks again, so either side's
// time is mostly the number of timeouts it met. A caller's receiver on a real line cannot meet
// that race (the ACK must cross the line and the next block come back before the flush), so
// without it both sides time the protocol, not the race.

#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdarg.h>
#include <sys/ioctl.h>
#include <termios.h>

int tcflush(int fd, int queue) {
  static int (*next)(int, int);
  if (queue == TCIFLUSH) return 0;
  if (!next) next = (int (*)(int, int))dlsym(RTLD_NEXT, "tcflush");
  return next ? next(fd, queue) : -1;
}

int ioctl(int fd, unsigned long request, ...) {
  static int (*next)(int, unsigned long, ...);
  va_list rest;
  va_start(rest, request);
  void* argument = va_arg(rest, void*);
  va_end(rest);
  if (request == TCFLSH && (long)argument == TCIFLUSH) return 0;
  if (!next) next = (int (*)(int, unsigned long, ...))dlsym(RTLD_NEXT, "ioctl");
  return next ? next(fd, request, argument) : -1;
}
