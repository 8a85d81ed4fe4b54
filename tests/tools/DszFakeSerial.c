/*
 * A pseudo-terminal that keeps its framing as a UART does, for the dsz tests. Preloaded
 * (LD_PRELOAD), it remembers the character size, parity and stop bits that tcsetattr() asks of
 * one device and shows them again in tcgetattr(), where a real pseudo-terminal silently forces
 * 8 data bits and no parity:
 *
 *   QUORVINE_FAKESERIAL_DEVICE  the device (matched by device number, so any name or handle of
 *                               the same terminal counts)
 *   QUORVINE_FAKESERIAL_FILE    the framing, one line: the c_cflag bits as a decimal number
 *
 * The test writes the door's framing to the file before dsz starts and reads it back after; the
 * file is replaced by rename, never rewritten in place.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#define FRAMING (CSIZE | PARENB | PARODD | CMSPAR | CSTOPB)

typedef int (*GetFunction)(int, struct termios*);
typedef int (*SetFunction)(int, int, const struct termios*);

static int isFakeDevice(int fd) {
  const char* path = getenv("QUORVINE_FAKESERIAL_DEVICE");
  struct stat device, opened;
  if (!path || !*path || stat(path, &device) != 0 || fstat(fd, &opened) != 0) return 0;
  return S_ISCHR(device.st_mode) && S_ISCHR(opened.st_mode) && device.st_rdev == opened.st_rdev;
}

static int readFraming(tcflag_t* framing) {
  const char* path = getenv("QUORVINE_FAKESERIAL_FILE");
  char line[64] = "";
  if (!path) return 0;
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  ssize_t count = read(fd, line, sizeof line - 1);
  close(fd);
  if (count <= 0) return 0;
  line[count] = '\0';
  *framing = (tcflag_t)strtoul(line, NULL, 10) & FRAMING;
  return 1;
}

static void writeFraming(tcflag_t framing) {
  const char* path = getenv("QUORVINE_FAKESERIAL_FILE");
  char temporary[4200], line[64];
  if (!path || snprintf(temporary, sizeof temporary, "%s.%ld.tmp", path, (long)getpid()) >=
                   (int)sizeof temporary) {
    return;
  }
  int length = snprintf(line, sizeof line, "%lu\n", (unsigned long)(framing & FRAMING));
  int fd = open(temporary, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return;
  int written = write(fd, line, (size_t)length) == length;
  if (close(fd) != 0 || !written || rename(temporary, path) != 0) unlink(temporary);
}

int tcgetattr(int fd, struct termios* settings) {
  GetFunction real = (GetFunction)dlsym(RTLD_NEXT, "tcgetattr");
  int result = real(fd, settings);
  tcflag_t framing;
  if (result == 0 && isFakeDevice(fd) && readFraming(&framing)) {
    settings->c_cflag = (settings->c_cflag & ~(tcflag_t)FRAMING) | framing;
  }
  return result;
}

int tcsetattr(int fd, int when, const struct termios* settings) {
  SetFunction real = (SetFunction)dlsym(RTLD_NEXT, "tcsetattr");
  int result = real(fd, when, settings);
  if (result == 0 && isFakeDevice(fd)) writeFraming(settings->c_cflag);
  return result;
}
