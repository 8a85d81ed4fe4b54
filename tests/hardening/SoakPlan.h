#pragma once
// The soak's calls, drawn from one seed: for each call the way it ends, the point of the call
// where it ends, the line set-up, the protocol and the file. The same seed gives the same calls,
// so a failing call can be played again.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/e2e/Harness.h"

namespace hardening {

enum class Way {
  whole,        // the caller downloads the file to the end
  callerQuits,  // N, Q, a short name, or Enter at the not-available notice
  hangUp,       // the caller's line goes away
  sighup,       // the BBS sends the door SIGHUP
  sigterm,      // the BBS sends the door SIGTERM
  hotKey,       // the sysop presses F10 (alone or with Shift, Ctrl or Alt)
  timeout,      // the caller types nothing more: the keyboard timeout, on a fast clock
  cancel,       // the caller's receiver cancels the transfer with five CAN bytes
  killTape,     // `tape` is killed while it restores
  killDsz,      // `dsz` is killed while it sends
};
inline constexpr int kWayCount = 10;
const char* wayName(Way way);

enum class Point {
  banner,            // while the banner is written
  continueQuestion,  // "Do you wish to continue?"
  enterPrompt,       // "Press <Enter> to continue..."
  protocolMenu,
  fileName,      // some of the name typed
  confirmation,  // "... is the file you wish to download, correct?"
  restore,       // while `tape` runs
  transferPrompt,
  transfer,      // while the file goes over the line
  notAvailable,  // the key wait after "... is not available for download!"
  end,           // the call runs to its own end
};
inline constexpr int kPointCount = 11;
const char* pointName(Point point);

// The files on the soak's tape: small ones to send, a large one that keeps `tape` busy long
// enough to be caught at work, and a name that is not on the tape.
struct SoakTapeLayout {
  std::vector<std::string> smallMembers;
  std::vector<size_t> smallSizes;
  std::string largeMember;
  size_t largeSize = 0;
  std::string missingMember;
};
SoakTapeLayout soakTapeLayout();

struct CallPlan {
  size_t index = 0;
  Way way = Way::whole;
  Point point = Point::end;
  e2e::LineMode mode = e2e::LineMode::consoleAndModem;
  std::string protocol = "z";       // "z", "x" or "y"
  std::string member;               // the name the caller asks for
  size_t memberSize = 0;            // 0 for the missing one
  size_t typedOfName = 0;           // at Point::fileName: how many characters are typed
  size_t cutAfter = 0;              // at Point::transfer: bytes of the transfer before the end
  int killSignal = 0;               // killTape, killDsz: SIGKILL or SIGTERM
  std::string hotKeySequence;       // hotKey: the bytes the console sends
  int delayMicros = 0;              // after the point is reached, before the way is taken
  bool holdTapeThroughout = false;  // Point::restore: end it while `tape` waits for the archive
  std::string clock;                // the door's clock: "" (real time) or a speed-up, "x300"
};

// How fast the door's clock runs in the calls that may wait for the keyboard timeout: those
// that end by it, and the caller's hang-ups at a prompt of the COM2 line, which a door may
// notice only when the timeout's message cannot be sent (the door of today notices them at
// once; the fast clock keeps the soak bounded either way).
struct FastClocks {
  std::string timeout;
  std::string hangUp;
};

// The plan of call `index` for `seed`; it depends on nothing else.
CallPlan planCall(uint64_t seed, size_t index, const SoakTapeLayout& tape,
                  const FastClocks& clocks);

std::string describe(const CallPlan& plan);

}  // namespace hardening
