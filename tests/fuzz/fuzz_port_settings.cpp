// Feeds arbitrary open strings to the port-settings reader: it must either refuse with error 64
// or return settings within their ranges, never crash or read past the text.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "channels/PortSettings.h"
#include "include/ErrorNumbers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Half the inputs get a serial port name in front, so the settings reader is reached often.
  std::string text(reinterpret_cast<const char*>(data), size);
  if (size > 0 && (data[0] & 1)) text = "COM1:" + text.substr(1);
  try {
    auto settings = quorvine::readPortSpec(text);
    if (!settings.isSerialPort) return 0;
    bool sane = settings.dataBits >= 5 && settings.dataBits <= 8 &&
                settings.stopBitsTimesTwo >= 2 && settings.stopBitsTimesTwo <= 4 &&
                std::string("NOEMS").find(settings.parity) != std::string::npos &&
                settings.receiveQueueSize > 0 && settings.transmitQueueSize > 0 &&
                !(settings.textMode && settings.binaryMode);
    if (!sane) std::abort();
  } catch (const quorvine::DoorError& error) {
    if (error.number() != quorvine::err::BadFileName) std::abort();
  }
  return 0;
}
