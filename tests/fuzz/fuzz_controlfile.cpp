// Feeds arbitrary control files and command tails to start-up's own pieces: the record, its
// fields, the control path and the serial port's open string; then runs the whole start-up on
// that control file over the fake platform. Every failure must be a numbered error or the end
// of the run, never a crash.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "channels/Channels.h"
#include "config/StartUp.h"
#include "include/ErrorNumbers.h"
#include "include/ProcessEnded.h"
#include "tests/fakes/FakePlatform.h"
#include "tests/fakes/RecordingFlow.h"

namespace {

using namespace quorvine;

void check(bool sound) {
  if (!sound) std::abort();
}

void checkPieces(const std::string& bytes) {
  ControlRecord control;
  control.load(bytes);
  for (size_t i = 0; i < ControlRecord::kFieldCount; ++i) {
    auto value = control.field(static_cast<ControlField>(i));
    check(value.size() <= ControlRecord::kFieldWidth && (value.empty() || value.back() != ' '));
  }
  auto path = controlPathFromTail(bytes);
  check(path.empty() || path.front() != ' ');
  for (char c : path) check(!(c >= 'a' && c <= 'z') && c != '\r');

  auto speed = portSpeed(control, " 2400");
  check(speed == " 2400" || speed == toUpperAscii(control.lockedSpeed()));
  auto openString = buildPortSpec(control, speed);
  check(openString == control.commPort() + speed + "," + control.commParams());
}

// Half the inputs get a usable log directory, caller file and BBS type, so the fuzzed port
// fields reach the serial port's open.
std::string withUsableCallerData(std::string bytes) {
  bytes.resize(ControlRecord::kSize, ' ');
  auto put = [&](ControlField field, std::string_view text) {
    auto offset = static_cast<size_t>(field) * ControlRecord::kFieldWidth;
    bytes.replace(offset, ControlRecord::kFieldWidth, std::string(ControlRecord::kFieldWidth, ' '));
    bytes.replace(offset, text.size(), text);
  };
  put(ControlField::logDir, "");
  put(ControlField::callerDataPath, "C:\\BBS\\CALLER");
  put(ControlField::bbsType, "RBBS");
  return bytes;
}

void runStartUp(const std::string& bytes) {
  testing::FakePlatform fp;
  fp.files.directories.insert("C:\\BBS");
  fp.files.files["QUORVINE.CTL"] =
      !bytes.empty() && (bytes[0] & 1) ? withUsableCallerData(bytes) : bytes;
  fp.files.files["C:\\BBS\\CALLER"] = "JANE\r\n2\r\n3\r\n4\r\n2400 BAUD,N,8,1\r\n";
  testing::RecordingFlow flow;
  Channels channels(fp.platform, [&] { flow.checkEvents(); });
  Door door(fp.platform, channels, flow);
  try {
    startUp(door);
    check(channels.isOpen(ModemChannel) && door.state.openingControlFile == "no");
  } catch (const DoorError&) {
  } catch (const ProcessEnded&) {
    check(flow.returns == 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  checkPieces(bytes);
  runStartUp(bytes);
  return 0;
}
