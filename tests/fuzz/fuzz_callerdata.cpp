// Feeds arbitrary caller-data files to the five readers through the fake platform, and the same
// bytes to the line splitter and the OPUS decoder: each must give text within the rules or raise
// one of the numbers the readers document, never crash or read past the input. A DOOR32.SYS may
// name the caller's line only in the device table's two forms for an inherited descriptor.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "channels/Channels.h"
#include "config/CallerData.h"
#include "include/ErrorNumbers.h"
#include "include/Text.h"
#include "tests/fakes/FakePlatform.h"
#include "tests/fakes/RecordingFlow.h"

namespace {

using namespace quorvine;

void check(bool sound) {
  if (!sound) std::abort();
}

void splitLines(const std::string& bytes) {
  try {
    auto lines = readTextLines(bytes, 20);
    check(lines.size() <= 20);
    for (const auto& line : lines)
      check(line.find('\r') == std::string::npos && line.find('\n') == std::string::npos &&
            line.find('\0') == std::string::npos && line.find('\x1a') == std::string::npos);
  } catch (const DoorError& error) {
    check(error.number() == err::SubscriptOutOfRange);
  }
}

void decodeOpus(const std::string& bytes) {
  auto caller = decodeOpusRecord(bytes);
  check(caller.callerName.size() <= 36);
  check(caller.callerName.empty() ||
        (caller.callerName.back() != ' ' && caller.callerName.back() != '\0'));
  check(!caller.connectSpeed.empty() &&
        (caller.connectSpeed[0] == ' ' || caller.connectSpeed[0] == '-'));
}

// A name the DOOR32 reader gave the port: "telnet:FD" or "fd:FD", FD a short run of digits.
bool isLineName(const std::string& name) {
  for (std::string_view form : {"telnet:", "fd:"}) {
    if (name.rfind(form, 0) == 0) {
      auto descriptor = std::string_view(name).substr(form.size());
      return allDigits(descriptor) && descriptor.size() <= 9;
    }
  }
  return false;
}

void runReader(uint8_t selector, const std::string& bytes) {
  testing::FakePlatform fp;
  fp.files.directories.insert("C:\\BBS");
  fp.files.files["C:\\BBS\\CALLER"] = bytes;
  testing::RecordingFlow flow;
  Channels channels(fp.platform, [&] { flow.checkEvents(); });
  Door door(fp.platform, channels, flow);
  std::string record(ControlRecord::kSize, ' ');
  record.replace(1 * ControlRecord::kFieldWidth, 5, "COM2:");
  record.replace(7 * ControlRecord::kFieldWidth, 14, "C:\\BBS\\CALLER");
  door.control.load(record);
  channels.openLocalScreen();
  channels.openLogFile("quorvine.log");
  try {
    switch (selector % 5) {
      case 0:
        readOpusCaller(door);
        break;
      case 1:
        readWildcatCaller(door);
        break;
      case 2:
        readRbbsCaller(door);
        break;
      case 3:
        readDoorSysCaller(door);
        break;
      default:
        readDoor32Caller(door);
        check(isLineName(fp.serial.renamed[1]));
        break;
    }
    check(door.state.screenMode.empty() || door.state.screenMode == "ANSI");
    // The speeds of today's drop files are the digits that begin their line.
    if (selector % 5 >= 2) check(allDigits(door.state.connectSpeed));
  } catch (const DoorError& error) {
    check(error.number() == err::SubscriptOutOfRange ||
          error.number() == err::IllegalFunctionCall ||
          (selector % 5 == 4 && error.number() == err::DeviceUnavailable));
  }
  check(fp.serial.renamed[0].empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  splitLines(bytes);
  decodeOpus(bytes);
  runReader(data[0], bytes);
  return 0;
}
