/*
 * Computes a CRC-16 four bytes at a time from tables built on the first call, then finishes the
 * last zero to three bytes singly.
 */
#include "codecs/crc16/crc16.h"

namespace codec {
namespace {

// Slice by four: big members stream through here a buffer at a time.
struct Tables {
    uint16_t t[4][256];
    Tables() {
        for (unsigned i = 0; i < 256; ++i) {
            unsigned c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xA001u : c >> 1;
            t[0][i] = uint16_t(c);
        }
        // t[k][i] is the CRC of byte i followed by k zero bytes, so t[0] must be complete first.
        for (unsigned i = 0; i < 256; ++i)
            for (int k = 1; k < 4; ++k) t[k][i] = uint16_t((t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF]);
    }
};

}  // namespace

uint16_t Crc16(const uint8_t* data, size_t size, uint16_t crc) {
    static const Tables tables;
    const auto& t = tables.t;
    size_t i = 0;
    for (; i + 4 <= size; i += 4) {
        unsigned x = crc ^ (unsigned(data[i]) | unsigned(data[i + 1]) << 8);
        // The earliest byte has three more after it, hence t[3].
        crc = uint16_t(t[3][x & 0xFF] ^ t[2][(x >> 8) & 0xFF] ^ t[1][data[i + 2]] ^ t[0][data[i + 3]]);
    }
    for (; i < size; ++i) crc = uint16_t((crc >> 8) ^ t[0][(crc ^ data[i]) & 0xFF]);
    return crc;
}

}  // namespace codec
