/*
 * Turns commands into the bits of one deflate block. The three forms are compared by size in bits,
 * and Huffman forms share one path: code lengths become reversed canonical codes, which then spell
 * out the commands and the end-of-block symbol. Blocks follow each other without alignment, so the
 * writer may still hold a partial byte afterwards, and the caller must align it after the last
 * one.
 */
#include "codecs/zipenc/block_write.h"

#include "codecs/deflate/format.h"

#include <algorithm>

namespace zipenc {

using deflate::kCodeLengthOrder;
using deflate::kDistBase;
using deflate::kDistExtra;
using deflate::kLengthBase;
using deflate::kLengthExtra;
using deflate::kCodeLengthExtra;

namespace {

// Canonical codes, bit-reversed for LSB-first writing.
void CodesFor(const uint8_t* len, int n, uint16_t* code) {
    uint16_t count[16] = {0}, next[16] = {0};
    for (int i = 0; i < n; i++) count[len[i]]++;
    // Unused symbols must not push up the first code. Lengths 2, 1, 3, 3 then start at 0 for
    // length 1, 2 for length 2 and 6 for length 3.
    count[0] = 0;
    for (int l = 1, c = 0; l < 16; l++) {
        c = (c + count[l - 1]) << 1;
        next[l] = uint16_t(c);
    }
    for (int i = 0; i < n; i++) {
        if (!len[i]) continue;
        unsigned c = next[len[i]]++, r = 0;
        // Mirrors the code within its own length: 110 (6) becomes 011 (3).
        for (int b = 0; b < len[i]; b++) r |= ((c >> b) & 1) << (len[i] - 1 - b);
        code[i] = uint16_t(r);
    }
}

void WriteTokens(BitWriter& w, const Token* t, size_t n, const uint8_t* llLen, const uint16_t* llCode,
                 const uint8_t* dLen, const uint16_t* dCode) {
    const Tables& tb = T();
    for (size_t i = 0; i < n; i++) {
        if (!t[i].dist) {
            w.Put(llCode[t[i].litlen], llLen[t[i].litlen]);
            continue;
        }
        int ls = tb.lenSym[t[i].litlen], ds = tb.DistSym(t[i].dist);
        w.Put(llCode[257 + ls], llLen[257 + ls]);
        // Where the symbol has no extra bits, this puts zero bits and changes nothing.
        w.Put(t[i].litlen - kLengthBase[ls], kLengthExtra[ls]);
        w.Put(dCode[ds], dLen[ds]);
        w.Put(t[i].dist - kDistBase[ds], kDistExtra[ds]);
    }
    w.Put(llCode[256], llLen[256]);
}

}  // namespace

void WriteBlock(BitWriter& w, const Token* t, size_t n, const Cost& cost, const uint8_t* data, size_t from,
                size_t to, bool final) {
    const Hist& h = cost.h;
    const Codes& c = cost.c;
    const Header& hd = cost.hd;
    uint64_t dyn = cost.bits;
    uint64_t fix = FixedBits(h);
    // Stored: at most 65535 bytes a block, 5 header bytes each, plus padding.
    size_t bytes = to - from;
    // The 7 covers the worst padding before the first block; later ones start aligned. For 70000
    // bytes: two blocks, 70010 * 8 + 7 = 560087 bits.
    uint64_t stored = (bytes + 5 * std::max<size_t>(1, (bytes + 65534) / 65535)) * 8 + 7;
    if (stored < dyn && stored < fix) {
        // An empty range still enters once, to write a block of length 0; the break below ends it.
        for (size_t at = from; at < to || at == from;) {
            size_t k = std::min<size_t>(65535, to - at);
            bool last = final && at + k == to;
            w.Put(last, 1);
            w.Put(0, 2);
            w.AlignByte();
            w.Put(uint32_t(k), 16);
            w.Put(uint32_t(k ^ 0xFFFF), 16);
            for (size_t i = 0; i < k; i++) w.Put(data[at + i], 8);
            at += k;
            if (k == 0) break;
        }
        return;
    }
    w.Put(final, 1);
    if (fix <= dyn) {
        static const struct FixedCodes {
            uint8_t ll[288], d[30];
            uint16_t llc[288], dc[30];
            FixedCodes() {
                // Symbols 286 and 287 never occur but must be counted: without them the 9-bit
                // codes would start at 396 instead of 400.
                for (int i = 0; i < 288; i++) ll[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
                std::fill(d, d + 30, 5);
                CodesFor(ll, 288, llc);
                CodesFor(d, 30, dc);
            }
        } f;
        w.Put(1, 2);
        WriteTokens(w, t, n, f.ll, f.llc, f.d, f.dc);
        return;
    }
    w.Put(2, 2);
    w.Put(uint32_t(c.hlit - 257), 5);
    w.Put(uint32_t(c.hdist - 1), 5);
    w.Put(uint32_t(hd.hclen - 4), 4);
    // Only the first hclen lengths in this order are sent; a decoder takes the rest as 0.
    for (int i = 0; i < hd.hclen; i++) w.Put(hd.clen[kCodeLengthOrder[i]], 3);
    uint16_t clc[19];
    CodesFor(hd.clen, 19, clc);
    for (const ClenItem& it : hd.items) {
        w.Put(clc[it.sym], hd.clen[it.sym]);
        if (kCodeLengthExtra[it.sym]) w.Put(it.extra, kCodeLengthExtra[it.sym]);
    }
    uint16_t llc[kNumLitLen], dc[kNumDist];
    CodesFor(c.ll, kNumLitLen, llc);
    CodesFor(c.d, kNumDist, dc);
    WriteTokens(w, t, n, c.ll, llc, c.d, dc);
}

// The cheapest commands for data[from, to) under the code lengths `c`, by a
// shortest path over the bytes. The matches offered at a byte are those at
// the distance of the command that covers it in `t`, as long as the data

}  // namespace zipenc
