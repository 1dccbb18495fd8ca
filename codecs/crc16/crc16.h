// CRC-16/ARC, the member check of ARC, PAK and LZH archives and of LZH's
// level-2 headers: reflected polynomial 0xA001, initial value 0, no final
// xor. One implementation for every format that uses it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace codec {

// Pass the previous value to continue over several buffers.
uint16_t Crc16(const uint8_t* data, size_t size, uint16_t crc = 0);

}  // namespace codec
