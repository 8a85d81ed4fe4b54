#include "tools/tape/Crc32.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

namespace quorvine::tape {

void Crc32::update(const void* data, std::size_t size) {
  const auto* bytes = static_cast<const Bytef*>(data);
  // zlib takes a length of type uInt: a larger piece goes in several steps.
  while (size > 0) {
    const auto step =
        static_cast<uInt>(std::min<std::size_t>(size, std::numeric_limits<uInt>::max()));
    value_ = static_cast<std::uint32_t>(crc32(value_, bytes, step));
    bytes += step;
    size -= step;
  }
}

}  // namespace quorvine::tape
