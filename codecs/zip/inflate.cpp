// Methods 8 and 9: deflate, and its 64K-window variant in which length code
// 285 carries 16 extra bits (base 3) and distance codes 30 and 31 exist.
// Distances may not reach before the start of the member.
#include <cstring>

#include "codecs/zip/bit_reader.h"
#include "codecs/zip/decoders.h"
#include "codecs/zip/huffman.h"
#include "codecs/zip/window.h"

namespace zip {

namespace {

const uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                  31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                  2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const uint32_t kDistBase[32] = {1,    2,    3,    4,    5,    7,     9,     13,    17,    25,   33,
                                49,   65,   97,   129,  193,  257,   385,   513,   769,   1025, 1537,
                                2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
const uint8_t kDistExtra[32] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,  6,
                                7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
const uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

class Inflater {
public:
    Inflater(BitReader& br, bool deflate64, Window& w) : br_(br), deflate64_(deflate64), w_(w) {}

    Result Run() {
        bool final_block = false;
        while (!final_block) {
            final_block = br_.Get(1) != 0;
            unsigned type = br_.Get(2);
            if (br_.Overrun()) return Fault();
            bool ok;
            if (type == 0) ok = Stored();
            else if (type == 1) ok = Fixed() && Codes();
            else if (type == 2) ok = Dynamic() && Codes();
            else ok = false;
            if (!ok) return Fault();
        }
        if (br_.Overrun()) return Fault();
        if (w_.room() != 0) return Result::kWrongSize;
        return w_.Finish() ? Result::kOk : Result::kWriteError;
    }

private:
    Result Fault() const {
        if (w_.failed()) return Result::kWriteError;
        if (br_.failed()) return Result::kReadError;
        return too_long_ ? Result::kWrongSize : Result::kBadData;
    }

    // Whether n more bytes fit the member's size, with room made for them.
    bool Make(size_t n) {
        if (n > w_.room()) {
            too_long_ = true;
            return false;
        }
        return w_.Reserve(n);
    }

    bool Stored() {
        br_.AlignToByte();
        unsigned len = br_.Get(16);
        unsigned nlen = br_.Get(16);
        if (br_.Overrun() || len != (~nlen & 0xFFFFu)) return false;
        if (!Make(len)) return false;
        if (br_.ReadBytes(w_.pos(), len) != len) return false;
        w_.Advance(len);
        return true;
    }

    bool Fixed() {
        uint8_t lengths[288 + 32];
        int i = 0;
        for (; i < 144; ++i) lengths[i] = 8;
        for (; i < 256; ++i) lengths[i] = 9;
        for (; i < 280; ++i) lengths[i] = 7;
        for (; i < 288; ++i) lengths[i] = 8;
        for (; i < 288 + 32; ++i) lengths[i] = 5;
        return litlen_.Build(lengths, 288, HuffmanTable::Order::kCanonical) &&
               dist_.Build(lengths + 288, 32, HuffmanTable::Order::kCanonical);
    }

    bool Dynamic() {
        unsigned hlit = br_.Get(5) + 257;
        unsigned hdist = br_.Get(5) + 1;
        unsigned hclen = br_.Get(4) + 4;
        if (hlit > 286 || hdist > (deflate64_ ? 32u : 30u)) return false;
        uint8_t cl_lengths[19] = {};
        for (unsigned i = 0; i < hclen; ++i) cl_lengths[kCodeLengthOrder[i]] = uint8_t(br_.Get(3));
        if (br_.Overrun()) return false;
        HuffmanTable cl;
        if (!cl.Build(cl_lengths, 19, HuffmanTable::Order::kCanonical)) return false;

        uint8_t lengths[286 + 32] = {};
        unsigned n = 0, total = hlit + hdist;
        while (n < total) {
            br_.Refill();
            if (br_.Overrun()) return false;
            int sym = cl.Decode(br_);
            if (sym < 0) return false;
            if (sym < 16) {
                lengths[n++] = uint8_t(sym);
                continue;
            }
            unsigned repeat;
            uint8_t value = 0;
            if (sym == 16) {
                if (n == 0) return false;
                value = lengths[n - 1];
                repeat = 3 + br_.Peek(2);
                br_.Skip(2);
            } else if (sym == 17) {
                repeat = 3 + br_.Peek(3);
                br_.Skip(3);
            } else {
                repeat = 11 + br_.Peek(7);
                br_.Skip(7);
            }
            if (n + repeat > total) return false;
            while (repeat--) lengths[n++] = value;
        }
        if (br_.Overrun() || lengths[256] == 0) return false;
        return litlen_.Build(lengths, int(hlit), HuffmanTable::Order::kCanonical) &&
               dist_.Build(lengths + hlit, int(hdist), HuffmanTable::Order::kCanonical);
    }

    bool Codes() {
        const unsigned max_dist_sym = deflate64_ ? 31 : 29;
        const size_t longest = deflate64_ ? 65538 : 258;
        for (;;) {
            br_.Refill();
            if (br_.Overrun()) return false;
            // Room for the longest copy, so that a literal or a match needs no
            // check of its own; only near the member's end is the size asked.
            if (!w_.Reserve(longest)) return false;
            int sym = litlen_.Decode(br_);
            if (sym < 0) return false;
            if (sym < 256) {
                if (!Make(1)) return false;
                w_.Put(uint8_t(sym));
                continue;
            }
            if (sym == 256) return true;
            sym -= 257;
            if (sym >= 29) return false;
            size_t len;
            if (sym == 28 && deflate64_) {
                len = 3 + br_.Peek(16);
                br_.Skip(16);
            } else {
                len = kLengthBase[sym] + br_.Peek(kLengthExtra[sym]);
                br_.Skip(kLengthExtra[sym]);
            }
            br_.Refill();
            int dsym = dist_.Decode(br_);
            if (dsym < 0 || unsigned(dsym) > max_dist_sym) return false;
            size_t dist = kDistBase[dsym] + br_.Peek(kDistExtra[dsym]);
            br_.Skip(kDistExtra[dsym]);
            if (dist > w_.produced()) return false;
            if (!Make(len)) return false;
            w_.Copy(dist, len);
        }
    }

    BitReader& br_;
    bool deflate64_;
    Window& w_;
    bool too_long_ = false;
    HuffmanTable litlen_, dist_;
};

}  // namespace

Result Inflate(codec::Input& in, uint64_t offset, uint64_t length, bool deflate64, uint64_t size,
               codec::Output& out) {
    BitReader br(in, offset, length);
    Window w(deflate64 ? 65536 : 32768, deflate64 ? 65538 : 258, size, out);
    return Inflater(br, deflate64, w).Run();
}

}  // namespace zip
