#pragma once
// Received bytes as a terminal hands them over with PARMRK: a data byte FF arrives doubled
// (FF FF), a byte with a framing or parity error as FF 00 c, a break as FF 00 00. The decoder
// turns that stream back into bytes with a line-error flag. A mark cut in two by the end of one
// read is finished by the next one, so the decoder keeps its state between reads.

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/SerialDevice.h"

namespace quorvine {

class LineErrorDecoder {
 public:
  // Decodes bytes read from a terminal with PARMRK in effect.
  void decode(std::string_view bytes, std::vector<ReceivedByte>& out);
  // Bytes from a device without in-band marks: passed as they are.
  void passThrough(std::string_view bytes, std::vector<ReceivedByte>& out);
  // An error that has no in-band mark (an overrun): the next byte received carries it.
  void markNextByte() { errorPending_ = true; }
  // Forgets a half-read mark and a pending error, as when the input is discarded.
  void reset();

 private:
  enum class State { data, escape, marked };  // after nothing, after FF, after FF 00

  void emit(uint8_t value, bool lineError, std::vector<ReceivedByte>& out);

  State state_ = State::data;
  bool errorPending_ = false;
};

}  // namespace quorvine
