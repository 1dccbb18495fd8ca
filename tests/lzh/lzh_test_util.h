// Small helpers shared by the LZH tests: a bit packer for hand-made streams,
// text-like data and level-3 headers.
#pragma once

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "codecs/crc16/crc16.h"
#include "support/bytes.h"

namespace lzhtest {

// MSB-first, as the LZH streams are read.
class BitPacker {
public:
    void put(uint32_t v, int n) {
        for (int i = n - 1; i >= 0; i--) {
            acc_ = uint8_t(acc_ << 1 | ((v >> i) & 1));
            if (++bits_ == 8) {
                out_.push_back(acc_);
                acc_ = 0;
                bits_ = 0;
            }
        }
    }
    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> b = out_;
        if (bits_) b.push_back(uint8_t(acc_ << (8 - bits_)));
        return b;
    }

private:
    std::vector<uint8_t> out_;
    uint8_t acc_ = 0;
    int bits_ = 0;
};

// Words drawn with a skewed distribution, in lines: compressible like prose.
inline std::vector<uint8_t> text_like(size_t n, unsigned seed) {
    static const char* words[] = {"the", "archive", "of", "files", "and", "a", "packed",
                                  "member", "date", "to", "is", "window", "LZH", "block",
                                  "table", "code", "length", "old", "new", "disk"};
    std::mt19937 r(seed);
    std::vector<uint8_t> out;
    size_t col = 0;
    while (out.size() < n) {
        unsigned k = r() % 400;
        const char* w = words[k < 200 ? k % 4 : k < 300 ? 4 + k % 6 : 10 + k % 10];
        for (const char* p = w; *p && out.size() < n; p++) out.push_back(uint8_t(*p));
        col += 6;
        if (out.size() < n) out.push_back(col > 60 ? '\n' : ' ');
        if (col > 60) col = 0;
    }
    return out;
}

// Text with a third of its bytes drawn from all 256 values, skewed: the
// rare ones get long codes, as in real text, so that a reader that looks
// ahead by a whole code meets the end of some streams.
inline std::vector<uint8_t> skewed(size_t n, unsigned seed) {
    std::mt19937 r(seed);
    std::vector<double> w(256);
    for (size_t i = 0; i < w.size(); i++) w[i] = 1.0 / std::pow(double(i + 1), 1.3);
    std::discrete_distribution<int> pick(w.begin(), w.end());
    std::vector<uint8_t> t = text_like(n, seed);
    for (auto& b : t)
        if (r() % 3 == 0) b = uint8_t(pick(r));
    return t;
}

// A member with a level-3 header, as LHa for UNIX writes them (public
// layout): word size 4, 4-byte header length and extension sizes, a header
// CRC in extension 0x00 over the whole header with that field zeroed.
inline uint16_t crc16_arc(const std::vector<uint8_t>& b) { return codec::Crc16(b.data(), b.size()); }
inline void append_level3(std::vector<uint8_t>& arc, const std::string& name,
                          const std::vector<uint8_t>& data, const std::string& method = "-lh0-",
                          const std::vector<uint8_t>& packed = {}, uint32_t unix_time = 981173106) {
    const std::vector<uint8_t>& body = method == "-lh0-" ? data : packed;
    std::vector<uint8_t> h;
    support::PutLe(h, 4, 2);
    h.insert(h.end(), method.begin(), method.end());
    support::PutLe(h, body.size(), 4);
    support::PutLe(h, data.size(), 4);
    support::PutLe(h, unix_time, 4);
    h.push_back(0x20);
    h.push_back(3);
    support::PutLe(h, crc16_arc(data), 2);
    h.push_back('U');
    size_t len_at = h.size();
    support::PutLe(h, 0, 4);  // header length, set below
    // Extensions: 0x00 header CRC, 0x01 name, 0x50 Unix mode.
    support::PutLe(h, 1 + 2 + 4, 4);
    h.push_back(0x00);
    size_t crc_at = h.size();
    support::PutLe(h, 0, 2);
    support::PutLe(h, 1 + name.size() + 4, 4);
    h.push_back(0x01);
    h.insert(h.end(), name.begin(), name.end());
    support::PutLe(h, 1 + 2 + 4, 4);
    h.push_back(0x50);
    support::PutLe(h, 0100644, 2);
    support::PutLe(h, 0, 4);
    for (int i = 0; i < 4; i++) h[len_at + size_t(i)] = uint8_t(h.size() >> (8 * i));
    uint16_t hc = crc16_arc(h);
    h[crc_at] = uint8_t(hc);
    h[crc_at + 1] = uint8_t(hc >> 8);
    arc.insert(arc.end(), h.begin(), h.end());
    arc.insert(arc.end(), body.begin(), body.end());
}

}  // namespace lzhtest
