#pragma once
// The protocol driver's command line as the door writes it, and the lrzsz sender it maps to.
//
//   dsz [port] N [D] [handshake both|cts|off] (sz [-r] | sx [-c] | sb [-k]) PATH
//
// Words in any letter case. The mapping follows what lrzsz's options mean, not their letters:
//   sz -r  ->  sz -q -r PATH   (Zmodem, resume: the same meaning in both)
//   sx -c  ->  sx -q PATH      (DSZ's -c asks for CRC; the receiver negotiates CRC in lrzsz,
//                               and lrzsz's -c would send PATH as a remote command instead)
//   sb -k  ->  sb -q -k PATH   (Ymodem with 1K blocks)
// -q, lrzsz's quiet option, leaves out the progress reports.

#include <string>
#include <vector>

namespace quorvine::dsz {

enum class Protocol { zmodem, xmodem, ymodem };

struct DszCommand {
  int port = 1;
  bool dropOnCarrierLoss = false;  // D
  bool hardwareFlow = false;       // handshake both (or cts)
  Protocol protocol = Protocol::zmodem;
  std::string path;
  std::vector<std::string> senderArguments;  // argv of the lrzsz sender, program name first
};

// Raises DszError for any form it does not know, and for a PATH that the sender would take for
// an option.
DszCommand parseDszCommand(const std::vector<std::string>& words);
const char* dszUsage();

}  // namespace quorvine::dsz
