/*
 * Modem lines for a pseudo-terminal, for end-to-end tests. Preloaded into the door (LD_PRELOAD),
 * it answers the modem-line ioctls that a pseudo-terminal refuses, from a state file the test
 * controls:
 *
 *   QUORVINE_MODEMSIM_DEVICE  the device it applies to (matched by device number, so any name
 *                             or handle of the same terminal counts, standard input included)
 *   QUORVINE_MODEMSIM_FILE    the state, one line: "cts=1 dsr=1 dcd=1 dtr=0 rts=0"
 *
 *   QUORVINE_MODEMSIM_COUNTERS  when set, the driver's error counters for TIOCGICOUNT, one
 *                               line: "frame=0 overrun=0 parity=0 brk=0" (missing: all 0)
 *
 * The test writes cts, dsr and dcd; TIOCMBIS, TIOCMBIC and TIOCMSET write dtr and rts back. A
 * missing file reads as cts, dsr and dcd on, dtr and rts off. The file is replaced by rename,
 * never rewritten in place, so a reader never sees half a line; it is only written when dtr or
 * rts change, which keeps the window small in which a test's own update could be overwritten.
 * Only calls that the real ioctl refuses with ENOTTY or EINVAL are answered, so a real modem
 * or a hung-up terminal (EIO) is seen as it is. Everything else goes to the real ioctl
 * untouched, and so does TIOCGICOUNT unless the counters are asked for.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

typedef int (*IoctlFunction)(int, unsigned long, ...);

struct LineState {
  int cts, dsr, dcd, dtr, rts;
};

static IoctlFunction realIoctl(void) {
  static IoctlFunction real;
  if (!real) real = (IoctlFunction)dlsym(RTLD_NEXT, "ioctl");
  return real;
}

static int isModemRequest(unsigned long request) {
  return request == TIOCMGET || request == TIOCMBIS || request == TIOCMBIC || request == TIOCMSET;
}

static int isSimulatedDevice(int fd) {
  const char* path = getenv("QUORVINE_MODEMSIM_DEVICE");
  struct stat device, opened;
  if (!path || !*path || stat(path, &device) != 0 || fstat(fd, &opened) != 0) return 0;
  return S_ISCHR(device.st_mode) && S_ISCHR(opened.st_mode) && device.st_rdev == opened.st_rdev;
}

/* The value after "name=" in the line, or `fallback` when the name is not there. */
static int flagIn(const char* line, const char* name, int fallback) {
  size_t length = strlen(name);
  for (const char* at = strstr(line, name); at; at = strstr(at + 1, name)) {
    int startsWord = at == line || at[-1] == ' ' || at[-1] == '\t';
    if (startsWord && at[length] == '=') return at[length + 1] == '1';
  }
  return fallback;
}

/* The number after "name=", or 0 when the name is not there. */
static int numberIn(const char* line, const char* name) {
  size_t length = strlen(name);
  for (const char* at = strstr(line, name); at; at = strstr(at + 1, name)) {
    int startsWord = at == line || at[-1] == ' ' || at[-1] == '\t';
    if (startsWord && at[length] == '=') return atoi(at + length + 1);
  }
  return 0;
}

static void readLine(const char* path, char* line, size_t size) {
  line[0] = '\0';
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    ssize_t count = read(fd, line, size - 1);
    line[count > 0 ? count : 0] = '\0';
    close(fd);
  }
}

static void readState(const char* path, struct LineState* state) {
  char line[256];
  readLine(path, line, sizeof line);
  state->cts = flagIn(line, "cts", 1);
  state->dsr = flagIn(line, "dsr", 1);
  state->dcd = flagIn(line, "dcd", 1);
  state->dtr = flagIn(line, "dtr", 0);
  state->rts = flagIn(line, "rts", 0);
}

static int writeState(const char* path, const struct LineState* state) {
  char temporary[4200], line[64];
  int length = snprintf(line, sizeof line, "cts=%d dsr=%d dcd=%d dtr=%d rts=%d\n", state->cts,
                        state->dsr, state->dcd, state->dtr, state->rts);
  if (snprintf(temporary, sizeof temporary, "%s.%ld.tmp", path, (long)getpid()) >=
      (int)sizeof temporary) {
    return -1;
  }
  int fd = open(temporary, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  int written = write(fd, line, (size_t)length) == length;
  if (close(fd) != 0 || !written || rename(temporary, path) != 0) {
    unlink(temporary);
    return -1;
  }
  return 0;
}

/* Answers TIOCGICOUNT from the counters file; -1 when no counters are simulated. */
static int answerCounters(struct serial_icounter_struct* counts) {
  const char* path = getenv("QUORVINE_MODEMSIM_COUNTERS");
  char line[256];
  if (!path || !*path || !counts) return -1;
  readLine(path, line, sizeof line);
  memset(counts, 0, sizeof *counts);
  counts->frame = numberIn(line, "frame");
  counts->overrun = numberIn(line, "overrun");
  counts->parity = numberIn(line, "parity");
  counts->brk = numberIn(line, "brk");
  return 0;
}

/* Answers one modem-line request from the state file; -1 when it cannot. */
static int answer(unsigned long request, int* bits) {
  const char* path = getenv("QUORVINE_MODEMSIM_FILE");
  struct LineState state;
  if (!path || !*path || !bits) return -1;
  readState(path, &state);
  if (request == TIOCMGET) {
    *bits = (state.cts ? TIOCM_CTS : 0) | (state.dsr ? TIOCM_DSR : 0) |
            (state.dcd ? TIOCM_CAR : 0) | (state.dtr ? TIOCM_DTR : 0) | (state.rts ? TIOCM_RTS : 0);
    return 0;
  }
  struct LineState next = state;
  if (request == TIOCMSET) {
    next.dtr = (*bits & TIOCM_DTR) != 0;
    next.rts = (*bits & TIOCM_RTS) != 0;
  } else {
    int on = request == TIOCMBIS;
    if (*bits & TIOCM_DTR) next.dtr = on;
    if (*bits & TIOCM_RTS) next.rts = on;
  }
  if (next.dtr == state.dtr && next.rts == state.rts) return 0;
  return writeState(path, &next);
}

int ioctl(int fd, unsigned long request, ...) {
  va_list arguments;
  va_start(arguments, request);
  void* argument = va_arg(arguments, void*);
  va_end(arguments);

  IoctlFunction real = realIoctl();
  if (!real) {
    errno = ENOSYS;
    return -1;
  }
  int result = real(fd, request, argument);
  int counters = request == TIOCGICOUNT;
  if (result != -1 || (errno != ENOTTY && errno != EINVAL) ||
      (!isModemRequest(request) && !counters)) {
    return result;
  }
  int refusal = errno;
  if (isSimulatedDevice(fd)) {
    if (counters && answerCounters((struct serial_icounter_struct*)argument) == 0) return 0;
    if (!counters && answer(request, (int*)argument) == 0) return 0;
  }
  errno = refusal;
  return -1;
}
