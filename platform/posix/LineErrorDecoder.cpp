/*
 * Steps through the input one byte at a time, holding back FF and FF 00 until the byte that
 * settles their meaning arrives. Decoded and passed-through bytes alike leave by emit, which adds
 * a pending error to the next byte out.
 */
#include "LineErrorDecoder.h"

namespace quorvine {

void LineErrorDecoder::decode(std::string_view bytes, std::vector<ReceivedByte>& out) {
  for (char c : bytes) {
    const auto value = static_cast<uint8_t>(c);
    switch (state_) {
      case State::data:
        if (value == 0xFF) {
          state_ = State::escape;
        } else {
          emit(value, false, out);
        }
        break;
      case State::escape:
        if (value == 0x00) {
          state_ = State::marked;
        } else if (value == 0xFF) {
          state_ = State::data;
          emit(0xFF, false, out);
        } else {
          // A lone FF is no mark the terminal makes; keep both bytes rather than lose one.
          state_ = State::data;
          emit(0xFF, false, out);
          emit(value, false, out);
        }
        break;
      case State::marked:
        // FF 00 41 gives 41 with the error flag; a break, FF 00 00, gives a flagged 00.
        state_ = State::data;
        emit(value, true, out);
        break;
    }
  }
}

void LineErrorDecoder::passThrough(std::string_view bytes, std::vector<ReceivedByte>& out) {
  for (char c : bytes) emit(static_cast<uint8_t>(c), false, out);
}

void LineErrorDecoder::reset() {
  state_ = State::data;
  errorPending_ = false;
}

void LineErrorDecoder::emit(uint8_t value, bool lineError, std::vector<ReceivedByte>& out) {
  out.push_back({value, lineError || errorPending_});
  // One pending error marks one byte: when a lone FF releases two, only the first carries it.
  errorPending_ = false;
}

}  // namespace quorvine
