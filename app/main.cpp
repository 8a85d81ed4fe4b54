// quorvine: the door's program entry on Linux.

#include <cstdio>
#include <cstring>

#include "door/RunDoor.h"
#include "include/ProcessEnded.h"
#include "platform/posix/PosixPlatform.h"

namespace {

// Adjacent literals join into one string. fputs adds no newline of its own, so the last literal
// has to end with one.
constexpr const char* kUsage =
    "Usage: quorvine [CONTROL-FILE]\n"
    "       quorvine --help | --version\n"
    "\n"
    "The Reelfetch BBS door: the caller names a file kept on the system's tape, the door\n"
    "restores it and sends it by Zmodem, Xmodem or Ymodem, and logs the call.\n"
    "\n"
    "CONTROL-FILE is the node's control file, QUORVINE.CTL in the current directory when none\n"
    "is given. The whole command tail is its name, taken in capitals and found whatever its\n"
    "case on disk. A control file named --help or --version is given as ./--help.\n"
    "\n"
    "Environment:\n"
    "  QUORVINE_COM1, QUORVINE_COM2  the ports' lines: a device path (default /dev/ttyS0,\n"
    "                                /dev/ttyS1), stdio, telnet:FD or fd:FD\n"
    "  QUORVINE_ERRORS               the error file (default quorvine.err in logDir)\n"
    "  QUORVINE_LOCK_DIR             where UUCP lock files are kept (default /var/lock)\n"
    "  QUORVINE_PROGRESS             yes: the restore's status line on both screens\n"
    "  COMSPEC                       the command interpreter (default /bin/sh)\n"
    "  TAPE                          the tape or archive file tape restores from\n"
    "\n"
    "The exit status is 0 whatever the call's outcome; the log tells how it ended.\n";

// Only the option alone: any other tail, "--help" with more after it included, names a file.
bool answerOption(int argc, char** argv) {
  // argc counts the program's own name, so 2 means exactly one word after it.
  if (argc != 2) return false;
  if (std::strcmp(argv[1], "--help") == 0) {
    std::fputs(kUsage, stdout);
    return true;
  }
  if (std::strcmp(argv[1], "--version") == 0) {
    std::printf("quorvine %s\n", QUORVINE_VERSION);
    return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  // Options are answered before the platform is built. stdout may be buffered, so a failed write,
  // to a full disk for instance, can show only at the flush; it then gives status 1.
  if (answerOption(argc, argv)) return std::fflush(stdout) == 0 ? 0 : 1;
  try {
    quorvine::PosixPlatform host(argc, argv);
    quorvine::runDoor(host.platform());
  } catch (const quorvine::ProcessEnded& ended) {
    // The exception brings the exit status up the stack, so host has been destroyed by the time
    // this handler runs. When runDoor simply returns, main falls off its end, which means status
    // 0.
    return ended.status;
  }
}
