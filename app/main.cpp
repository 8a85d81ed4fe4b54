// quorvine: the door's program entry on Linux.

#include "door/RunDoor.h"
#include "include/ProcessEnded.h"
#include "platform/posix/PosixPlatform.h"

int main(int argc, char** argv) {
  try {
    quorvine::PosixPlatform host(argc, argv);
    quorvine::runDoor(host.platform());
  } catch (const quorvine::ProcessEnded& ended) {
    return ended.status;
  }
}
