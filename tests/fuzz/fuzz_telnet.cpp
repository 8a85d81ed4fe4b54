// Arbitrary bytes from a telnet peer through the decoder and the option negotiation: never a
// crash, at most one answer of three bytes per option request, and what the encoder frames
// (binary or NVT) decodes back to exactly the data by a peer in the same mode.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/TelnetCodec.h"

using namespace quorvine::telnet;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  Negotiation options;
  Decoder decoder;
  std::string decoded, reply;
  if (size > 0 && data[0] & 1) options.askBinary();
  // Cut where the input says, so that sequences split across reads are covered.
  const size_t cut = size > 1 ? data[1] % size : 0;
  decoder.decode(input.substr(0, cut), decoded, options, reply);
  decoder.decode(input.substr(cut), decoded, options, reply);
  if (reply.size() % 3 != 0 || reply.size() > size) std::abort();

  for (bool binary : {true, false}) {
    Negotiation peer;
    // The peer's view: our data is binary or not, as it came to be agreed.
    if (!peer.takeBinaryState(binary ? "both" : "none")) std::abort();
    Decoder back;
    std::string framed = encoded(input, binary), again, answers;
    back.decode(framed, again, peer, answers);
    if (!answers.empty()) std::abort();
    if (again != input) std::abort();
  }
  return 0;
}
