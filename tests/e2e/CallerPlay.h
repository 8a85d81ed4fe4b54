#pragma once
// The caller's side of a call, key by key: each key is typed only once the door shows the
// prompt that reads it, and a typed name waits for each character's echo, as a caller at a slow
// line types. (Keys that arrive together are tested on their own, in caller_keys_test.)

#include <string>
#include <vector>

#include "tests/e2e/Harness.h"

namespace e2e {

// From the start to the confirmation question: Y, Enter, the protocol key and the name.
void playToConfirmation(DoorProcess& door, const std::string& protocol,
                        const std::string& fileName);

// Types a file name at the name prompt and ends it with Enter.
void typeFileName(DoorProcess& door, const std::string& fileName);

// From the start to the start-or-abort prompt after the restore, answering Y at the end.
void playToTransferPrompt(DoorProcess& door, const std::string& protocol,
                          const std::string& fileName, Seconds restoreTime = Seconds(20));

// From the start to the notice that the file is not available, after the restore, and Enter at
// its prompt (on the demo node, THE NIGHT OWL BBS).
void playToNotAvailable(DoorProcess& door, const std::string& protocol, const std::string& fileName,
                        Seconds restoreTime = Seconds(30));

// A whole call that downloads `fileName`: the dialogs with `protocol` (the key the caller
// types), C at the start-or-abort prompt, and the transfer relayed to `receiver` (an lrzsz
// receiver's command line) in `callerDir`, its report in `receiverLog`. Returns the door's exit
// status, awaited within `callTime`, and then the receiver's.
struct Download {
  int door = -1;
  int receiver = -1;
};
Download download(DoorProcess& door, const std::string& protocol,
                  const std::vector<std::string>& receiver, const std::string& fileName,
                  const std::string& callerDir, const std::string& receiverLog,
                  Seconds restoreTime = Seconds(30), Seconds callTime = Seconds(60));

}  // namespace e2e
