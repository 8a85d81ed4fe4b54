#pragma once
// What the end-to-end calls that deliver a file share: the three protocols as the caller picks
// them with the lrzsz receiver a caller runs for each, the file as that receiver writes it, and
// the names the receiver left in its directory.

#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

namespace e2e {

struct Protocol {
  const char* key;  // as typed at the protocol prompt
  std::vector<std::string> receiver;
  bool padded;  // Xmodem fills the last block with byte 26
};

inline void PrintTo(const Protocol& p, std::ostream* out) {
  *out << p.key;
}

inline const Protocol kProtocols[] = {
    {"z", {"rz"}, false}, {"x", {"rx", "GAME.ZIP"}, true}, {"y", {"rb"}, false}};

// "zmodem", "xmodem", "ymodem": a parameterised test's name for its protocol.
inline std::string protocolName(const ::testing::TestParamInfo<Protocol>& info) {
  return std::string(info.param.key) + "modem";
}

// The file as the protocol's receiver writes it.
inline std::string asReceived(const Protocol& protocol, const std::string& original) {
  std::string received = original;
  if (protocol.padded) received.append((128 - received.size() % 128) % 128, '\x1a');
  return received;
}

// The names in a directory, "." and hidden entries left out, in order.
inline std::vector<std::string> filesIn(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* entry = readdir(d))
      if (entry->d_name[0] != '.') names.push_back(entry->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace e2e
