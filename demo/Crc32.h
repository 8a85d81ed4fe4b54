#pragma once
// CRC-32 (the zip and Ethernet polynomial), to show that the received file is the tape's.

#include <cstdint>
#include <string_view>

namespace quorvine::demo {

uint32_t crc32(std::string_view bytes, uint32_t crc = 0);

}  // namespace quorvine::demo
